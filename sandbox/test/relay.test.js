// The relay broker and the object store, with real TLS and real certificates.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import tls from 'node:tls';
import { after, before, describe, it } from 'node:test';
import mqtt from 'mqtt';
import { CertificateAuthority } from '../src/certs.js';
import { salsa20Xor } from '../src/salsa20.js';
import { httpsGet, objectAddress, tusUpload } from '../src/tusclient.js';
import { FakeDesktop, control, sleep, startSandbox } from './helpers.js';

function connect(port, options) {
  return new Promise((resolve, reject) => {
    const c = mqtt.connect({
      host: '127.0.0.1',
      port,
      protocol: 'mqtts',
      protocolId: 'MQIsdp',
      protocolVersion: 3,
      reconnectPeriod: 0,
      connectTimeout: 3000,
      ...options,
    });
    c.once('connect', () => resolve(c));
    c.once('error', (e) => {
      c.end(true);
      reject(e);
    });
    c.once('close', () => reject(new Error('connection closed')));
  });
}

function end(client) {
  return new Promise((r) => client.end(true, {}, r));
}

describe('relay broker', () => {
  let sb;
  let ca;
  before(async () => {
    sb = await startSandbox();
    ca = fs.readFileSync(sb.addresses.caFile, 'utf8');
  });
  after(() => sb.cleanup());

  it('accepts an MQTT 3.1 desktop with the issued certificate and carries packets both ways', async () => {
    const desktop = new FakeDesktop(sb);
    await desktop.pair();
    const granted = await desktop.connect();
    assert.equal(granted[0].topic, desktop.auxTopic);
    const answer = await desktop.ask(3, 'ContactRequest', { from: 0 }, 2);
    assert.ok(answer.message.contacts.length > 0);
    await desktop.close();
  });

  it('refuses a client without certificate and one whose certificate comes from another CA', async () => {
    await assert.rejects(connect(sb.addresses.brokerPort, { ca, clientId: 'nocert' }));
    const other = CertificateAuthority.create('Another CA');
    const foreign = other.issueClientWithKey('intruder');
    await assert.rejects(connect(sb.addresses.brokerPort, { ca, cert: foreign.certPem, key: foreign.keyPem, clientId: 'foreign' }));
  });

  it('keeps each desktop to its own topics', async () => {
    const a = new FakeDesktop(sb);
    const b = new FakeDesktop(sb);
    await a.pair();
    await b.pair();
    await a.connect();
    await b.connect();

    // MQTT 3.1 has no refusal code in SUBACK, so check delivery: a subscribes to
    // b's aux topic, the phone publishes there, only b receives it.
    const sniffed = [];
    a.client.on('message', (topic) => { if (topic === b.auxTopic) sniffed.push(topic); });
    await new Promise((r) => a.client.subscribe(b.auxTopic, { qos: 1 }, r));
    await b.ask(3, 'ContactRequest', { from: 0 }, 2);
    await sleep(100);
    assert.deepEqual(sniffed, []);

    // The same holds for an MQTT 3.1.1 session of a's identity.
    const v4 = await connect(sb.addresses.brokerPort, {
      protocolId: 'MQTT', protocolVersion: 4, clientId: `${a.clientId}x`, key: a.rsa.privateKey, cert: a.chainPem, ca: a.chainPem,
    });
    const seen = [];
    v4.on('message', (topic) => seen.push(topic));
    await new Promise((r) => v4.subscribe([b.auxTopic, a.auxTopic], { qos: 1 }, r));
    await b.ask(3, 'ContactRequest', { from: 0 }, 2);
    await a.ask(3, 'ContactRequest', { from: 0 }, 2);
    await sleep(100);
    assert.deepEqual(seen, [a.auxTopic]);
    await end(v4);

    // Publishing on another desktop's user topic does not reach the phone.
    const before = sb.phone.received.length;
    a.client.publish(b.userTopic, Buffer.from([6, 1, 3, 0x10, 0]));
    await sleep(150);
    assert.equal(sb.phone.received.length, before);

    await a.close();
    await b.close();
  });

  it('drops only the desktop connection on request, and restarts the broker on request', async () => {
    const desktop = new FakeDesktop(sb);
    await desktop.pair();
    await desktop.connect();
    const closed = new Promise((r) => desktop.client.once('close', r));
    const res = await control(sb, '/drop', { mode: 'takeover', pairing: desktop.answer.aux_topic.slice(4) });
    assert.equal(res.status, 200);
    await closed;
    // The phone is still connected: a reconnecting desktop is answered at once.
    await desktop.connect();
    await desktop.ask(3, 'ContactRequest', { from: 0 }, 2);

    const closedAgain = new Promise((r) => desktop.client.once('close', r));
    assert.equal((await control(sb, '/drop', { mode: 'restart' })).status, 200);
    await closedAgain;
    await desktop.connect();
    await desktop.ask(3, 'ContactRequest', { from: 0 }, 2, undefined, { timeoutMs: 5000 });
    await desktop.close();
    assert.equal((await control(sb, '/drop', { mode: 'takeover', pairing: 'nobody' })).status, 409);
  });
});

describe('object store', () => {
  let sb;
  let desktopTls;
  before(async () => {
    sb = await startSandbox();
    const desktop = new FakeDesktop(sb);
    await desktop.pair();
    // The desktop's TLS material: the issued chain as identity and as trust.
    desktopTls = { cert: desktop.chainPem, key: desktop.rsa.privateKey, ca: desktop.chainPem };
  });
  after(() => sb.cleanup());

  it('stores a tus upload and serves it back by GET of base address + object address', async () => {
    const key = crypto.randomBytes(32);
    const nonce = crypto.randomBytes(8);
    const plain = crypto.randomBytes(150_000);
    const cipher = salsa20Xor(plain, key, nonce);
    const url = await tusUpload(sb.addresses.objectStoreUrl, cipher, { tls: desktopTls, filename: 'Ab12Cd34Ef56Gh78' });
    assert.ok(url.startsWith(sb.addresses.objectStoreUrl), url);
    const address = objectAddress(url);
    const res = await httpsGet(sb.addresses.objectStoreUrl + address, { tls: desktopTls });
    assert.equal(res.status, 200);
    assert.equal(Number(res.headers['content-length']), cipher.length);
    assert.deepEqual(salsa20Xor(res.body, key, nonce), plain);

    const empty = await tusUpload(sb.addresses.objectStoreUrl, Buffer.alloc(0), { tls: desktopTls });
    assert.equal((await httpsGet(empty, { tls: desktopTls })).body.length, 0);
  });

  it('answers 404 for an unknown object', async () => {
    const res = await httpsGet(`${sb.addresses.objectStoreUrl}0123456789abcdef`, { tls: desktopTls });
    assert.equal(res.status, 404);
  });

  it('refuses connections without a sandbox client certificate', async () => {
    const ca = fs.readFileSync(sb.addresses.caFile);
    await assert.rejects(httpsGet(sb.addresses.objectStoreUrl, { tls: { ca } }));
    await assert.rejects(tusUpload(sb.addresses.objectStoreUrl, Buffer.from('x'), { tls: { ca } }));
    const foreign = CertificateAuthority.create('Another CA').issueClientWithKey('intruder');
    await assert.rejects(tusUpload(sb.addresses.objectStoreUrl, Buffer.from('x'), { tls: { ca, cert: foreign.certPem, key: foreign.keyPem } }));
    // The handshake itself is refused, before any HTTP.
    const url = new URL(sb.addresses.objectStoreUrl);
    await assert.rejects(new Promise((resolve, reject) => {
      const s = tls.connect({ host: url.hostname, port: Number(url.port), ca }, () => {
        s.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n');
      });
      s.on('data', () => resolve());
      s.on('error', reject);
      s.on('close', () => reject(new Error('closed')));
    }));
  });
});
