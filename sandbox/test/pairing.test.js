// The pairing service over real HTTPS, with the phone's scan.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import nacl from 'tweetnacl';
import { parsePacket } from '../src/certpacket.js';
import { FakeDesktop, control, httpsJson, qrRequestBody, sleep, startSandbox } from './helpers.js';

describe('pairing service', () => {
  let sb;
  let ca;
  before(async () => {
    sb = await startSandbox();
    ca = fs.readFileSync(sb.addresses.caFile);
  });
  after(() => sb.cleanup());

  const post = (p, body, headers) => httpsJson(`${sb.addresses.pairingUrl}${p}`, { body, headers, ca });

  it('answers get_qr with a token and a QR certificate packet', async () => {
    const box = nacl.box.keyPair();
    const sign = nacl.sign.keyPair();
    const res = await post('/get_qr', qrRequestBody(box.publicKey, sign.publicKey));
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^application\/json/);
    assert.equal(res.json.success, true);
    assert.equal(typeof res.json.access_token, 'string');
    assert.equal(res.json.update_available, false);
    assert.equal(res.json.update_required, false);
    const qr = parsePacket(Buffer.from(res.json.qr, 'base64'));
    assert.ok(qr.fields[0].length === 64 && qr.attributes.size > 0);
    assert.deepEqual(qr.attributes.get('E'), Buffer.from(box.publicKey));
  });

  it('answers malformed get_qr bodies with 400 and a JSON error', async () => {
    const good = qrRequestBody(new Uint8Array(32), new Uint8Array(32));
    const bad = [
      'not json',
      '[1,2]',
      { ...good, public_key: undefined },
      { ...good, public_key: 'zz'.repeat(32) },
      { ...good, verify_key: 'ab' },
      { ...good, time: 1700000000000 },
      { ...good, app_version: '' },
    ];
    for (const body of bad) {
      const res = await post('/get_qr', body);
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.equal(res.json.success, false);
      assert.equal(typeof res.json.error, 'string');
    }
  });

  it('refuses query_aux without a known token (401) and with a bad key (400)', async () => {
    const desktop = new FakeDesktop(sb);
    await desktop.requestQr();
    const key = Buffer.from(crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).publicKey.export({ type: 'spki', format: 'pem' })).toString('base64');
    for (const headers of [{}, { Authorization: 'Token nope' }, { Authorization: desktop.qr.access_token }]) {
      const res = await post('/query_aux', { rsa_public_key: key }, headers);
      assert.equal(res.status, 401);
      assert.equal(res.json.success, false);
    }
    const auth = { Authorization: `Token ${desktop.qr.access_token}` };
    assert.equal((await post('/query_aux', { rsa_public_key: 'bm90IGEga2V5' }, auth)).status, 400);
    assert.equal((await post('/query_aux', {}, auth)).status, 400);
    assert.equal((await post('/query_aux', { rsa_public_key: key }, auth)).json.ready, false);
  });

  it('hands over a certificate chain, device certificate, topics and broker once scanned', async () => {
    const desktop = new FakeDesktop(sb);
    const answer = await desktop.pair();
    assert.equal(answer.ready, true);
    assert.equal(answer.user_topic, undefined);

    // The chain: the issued certificate first, then the CA certificate.
    const pems = desktop.chainPem.match(/-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----/g);
    assert.equal(pems.length, 2);
    const issued = new crypto.X509Certificate(pems[0]);
    const caCert = new crypto.X509Certificate(pems[1]);
    assert.equal(pems[1].trim(), fs.readFileSync(sb.addresses.caFile, 'utf8').trim());
    assert.ok(issued.verify(caCert.publicKey));
    assert.deepEqual(
      issued.publicKey.export({ type: 'spki', format: 'der' }),
      crypto.createPublicKey(desktop.rsa.publicKey).export({ type: 'spki', format: 'der' }),
    );

    // The device certificate names the user topic and the phone's key.
    assert.equal(desktop.peerKey.length, 32);
    assert.deepEqual(desktop.peerKey, sb.phoneKeys.publicKey);
    assert.match(desktop.userTopic, /^PRV\/.+/);
    assert.match(answer.aux_topic, /^AUX\/.+/);
    assert.deepEqual(answer.mqtt_servers, [{ host: '127.0.0.1', port: sb.addresses.brokerPort }]);

    // A repeated poll gives the same certificate; a new pairing a new identity.
    const again = await desktop.poll();
    assert.equal(again.json.client_certificate, answer.client_certificate);
    const other = new FakeDesktop(sb);
    await other.pair();
    const otherIssued = new crypto.X509Certificate(other.chainPem.split('-----END CERTIFICATE-----')[0] + '-----END CERTIFICATE-----');
    assert.notEqual(otherIssued.subject, issued.subject);
    assert.notEqual(other.auxTopic, desktop.auxTopic);
  });

  it('follows the switched options: unsealed, update required, update available', async () => {
    try {
      let res = await control(sb, '/options', { unsealed: true, updateAvailable: true });
      assert.equal(res.json.unsealed, true);
      const desktop = new FakeDesktop(sb);
      const answer = await desktop.pair();
      assert.equal(desktop.qr.update_available, true);
      assert.equal(desktop.qr.update_required, false);
      assert.equal(answer.device_certificate, undefined);
      assert.match(answer.user_topic, /^PRV\//);

      res = await control(sb, '/options', { unsealed: false, updateAvailable: false, updateRequired: true });
      const blocked = new FakeDesktop(sb);
      await blocked.requestQr();
      assert.equal(blocked.qr.update_required, true);
      assert.equal((await blocked.poll()).json.ready, false, 'the poll still works with the token');

      assert.equal((await control(sb, '/options', { unsealed: 'yes' })).status, 400);
      assert.equal((await control(sb, '/options', { colour: 1 })).status, 400);
    } finally {
      await control(sb, '/options', { unsealed: false, updateAvailable: false, updateRequired: false });
    }
  });

  it('lets the phone scan the newest QR code by itself after the delay', async () => {
    try {
      await control(sb, '/options', { scanDelayMs: 150 });
      const older = new FakeDesktop(sb);
      const newer = new FakeDesktop(sb);
      await older.requestQr();
      await newer.requestQr();
      assert.equal((await newer.poll()).json.ready, false);
      await sleep(400);
      assert.equal((await newer.poll()).json.ready, true);
      assert.equal((await older.poll()).json.ready, false, 'a replaced QR code is not scanned');

      await control(sb, '/options', { updateRequired: true });
      const blocked = new FakeDesktop(sb);
      await blocked.requestQr();
      await sleep(400);
      assert.equal((await blocked.poll()).json.ready, false, 'no scan while an update is demanded');
    } finally {
      await control(sb, '/options', { scanDelayMs: -1, updateRequired: false });
    }
  });
});
