// The conditions relays inside the sandbox: what the desktop is told goes
// through them, the phone and the sandbox's own clients do not, and the
// control interface sets, resets and clears their conditions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, afterEach, before, describe, it } from 'node:test';
import { httpsGet } from '../src/tusclient.js';
import { FakeDesktop, control, sleep, startSandbox } from './helpers.js';

/** "connected" or the error code of a connect to a port on 127.0.0.1. */
function tryConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve('connected');
    });
    s.once('error', (e) => resolve(e.code));
  });
}

function portOf(url) {
  return Number(new URL(url).port);
}

/** The state letter of a process in /proc ("T" when stopped). */
function processState(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2)[0];
}

describe('link conditions in the sandbox', () => {
  let sb;
  let desktop;
  let tlsOptions;
  before(async () => {
    sb = await startSandbox();
    desktop = new FakeDesktop(sb);
    await desktop.pair();
    tlsOptions = { cert: desktop.chainPem, key: desktop.rsa.privateKey, ca: desktop.chainPem };
  });
  afterEach(async () => {
    await desktop.close();
    desktop.client = null;
    if (sb.started.length) await control(sb, '/link/clear', {});
  });
  after(() => sb.cleanup());

  it('tells the desktop the relays, while the phone and the sandbox itself go direct', async () => {
    const a = sb.addresses;
    const { json: link } = await control(sb, '/link');
    assert.equal(desktop.answer.mqtt_servers[0].port, a.brokerPort);
    assert.equal(link.broker.port, a.brokerPort);
    assert.equal(link.broker.targetPort, a.brokerDirectPort);
    assert.equal(link.objectStore.port, portOf(a.objectStoreUrl));
    assert.equal(link.objectStore.targetPort, portOf(a.objectStoreDirectUrl));
    assert.notEqual(a.brokerPort, a.brokerDirectPort);

    // The phone names its files by object address only, so the desktop fetches
    // them from the object store URL it was given: the relay.
    const address = sb.phone.data.files[0].mediaUrl;
    assert.match(address, /^[^/:]+$/);
    assert.equal((await httpsGet(a.objectStoreUrl + address, { tls: tlsOptions })).status, 200);

    // With both relays down the desktop reaches nothing, the phone still works.
    await control(sb, '/link', { mode: 'down' });
    await assert.rejects(httpsGet(a.objectStoreUrl + address, { tls: tlsOptions }), { code: 'ECONNREFUSED' });
    assert.equal((await httpsGet(a.objectStoreDirectUrl + address, { tls: tlsOptions })).status, 200);
    await assert.rejects(desktop.connect(), { code: 'ECONNREFUSED' });
    const sent = await control(sb, '/message', { conversationID: sb.phone.summary()[0].conversationID, text: 'still here' });
    assert.equal(sent.status, 200);
    assert.equal(sb.phone.client.connected, true);
  });

  it('carries an MQTT session through the broker relay with 200 ms latency each way', async () => {
    const { json } = await control(sb, '/link', { target: 'broker', latencyMs: 200 });
    assert.equal(json.broker.latencyMs, 200);
    assert.equal(json.objectStore.latencyMs, 0);

    const granted = await desktop.connect();
    assert.equal(granted[0].topic, desktop.auxTopic);
    assert.equal((await control(sb, '/link')).json.broker.connections, 1);
    const t0 = performance.now();
    const answer = await desktop.ask(3, 'ContactRequest', { from: 0 }, 2, undefined, { timeoutMs: 5000 });
    const ms = performance.now() - t0;
    assert.ok(answer.message.contacts.length > 0);
    assert.ok(ms >= 400, `request and answer took ${ms} ms through 200 ms each way`);
  });

  it('sets only the given fields of the named relays, refuses bad values whole, resets and clears', async () => {
    let res = await control(sb, '/link', { target: 'broker', holdConnectMs: 1000 });
    assert.equal(res.status, 200);
    assert.equal(res.json.broker.holdConnectMs, 1000);
    assert.equal(res.json.objectStore.holdConnectMs, 0);
    res = await control(sb, '/link', { latencyMs: 50, bandwidthBytesPerS: 65536 });
    for (const name of ['broker', 'objectStore']) {
      assert.equal(res.json[name].latencyMs, 50);
      assert.equal(res.json[name].bandwidthBytesPerS, 65536);
    }
    assert.equal(res.json.broker.holdConnectMs, 1000);

    const bad = [
      { target: 'phone', latencyMs: 10 },
      { latencyMs: -5 },
      { holdConnectMs: 'long' },
      { mode: 'off' },
      { latencyMs: 10, mode: 'sideways' },
      { dropRate: 0.5 },
    ];
    for (const body of bad) {
      const r = await control(sb, '/link', body);
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.ok(r.json.error, JSON.stringify(body));
    }
    assert.equal((await control(sb, '/link/reset', { target: 'everything' })).status, 400);
    const { json: unchanged } = await control(sb, '/link');
    assert.equal(unchanged.broker.latencyMs, 50, 'a refused request changes nothing');
    assert.equal(unchanged.broker.mode, 'normal');

    res = await control(sb, '/link/clear', {});
    for (const name of ['broker', 'objectStore']) {
      const { holdConnectMs, latencyMs, bandwidthBytesPerS, mode } = res.json[name];
      assert.deepEqual({ holdConnectMs, latencyMs, bandwidthBytesPerS, mode }, { holdConnectMs: 0, latencyMs: 0, bandwidthBytesPerS: 0, mode: 'normal' });
    }

    await desktop.connect();
    const closed = new Promise((r) => desktop.client.once('close', r));
    assert.deepEqual((await control(sb, '/link/reset', { target: 'objectStore' })).json, { reset: 0 });
    assert.deepEqual((await control(sb, '/link/reset', {})).json, { reset: 1 });
    await closed;

    const { json: index } = await control(sb, '/');
    for (const route of ['GET  /link', 'POST /link/reset', 'POST /link/clear', 'POST /broker/freeze', 'POST /broker/thaw']) {
      assert.ok(index.endpoints.some((e) => e.startsWith(route)), route);
    }
  });

  it('answers a change of mode only once it holds: down refuses at once, normal accepts at once', async () => {
    const port = sb.addresses.brokerPort;
    for (let i = 0; i < 3; i++) {
      await control(sb, '/link', { target: 'broker', mode: 'down' });
      assert.equal(await tryConnect(port), 'ECONNREFUSED');
      assert.equal(await tryConnect(portOf(sb.addresses.objectStoreUrl)), 'connected');
      await control(sb, '/link', { target: 'broker', mode: 'normal' });
      assert.equal(await tryConnect(port), 'connected');
    }
  });

  // Last: it stops the sandbox (the after hook's stop is then a no-op).
  it('freezes and thaws mosquitto, and a frozen broker does not hold up the stop', async () => {
    const pid = sb.broker.proc.pid;
    assert.deepEqual((await control(sb, '/broker/freeze', {})).json, { frozen: true });
    assert.equal(processState(pid), 'T');
    for (let i = 0; i < 2; i++) assert.deepEqual((await control(sb, '/broker/thaw', {})).json, { frozen: false });
    assert.notEqual(processState(pid), 'T');

    await control(sb, '/broker/freeze', {});
    const t0 = performance.now();
    await sb.cleanup();
    assert.ok(performance.now() - t0 < 5000, 'stopped without waiting for the kill timer');
    await sleep(50);
    assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
  });
});
