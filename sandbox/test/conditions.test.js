// The conditions relay on its own, in front of a plain TCP echo server: bytes
// pass unchanged, and each condition does to a real socket what it says.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import { after, afterEach, before, describe, it } from 'node:test';
import { LinkRelay, checkConditions, listenOverflows } from '../src/conditions.js';
import { sleep } from './helpers.js';

/** Connects; resolves to { socket, ms } once connected, rejects on error. */
function connect(port) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const socket = net.connect({ host: '127.0.0.1', port, noDelay: true });
    socket.once('error', reject);
    socket.once('connect', () => resolve({ socket, ms: performance.now() - t0 }));
  });
}

/** What becomes of a connect within ms: "connected", an error code, or "pending". */
function connectOutcome(port, ms) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const done = (outcome) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(outcome);
    };
    const timer = setTimeout(() => done('pending'), ms);
    socket.once('connect', () => done('connected'));
    socket.once('error', (e) => done(e.code));
  });
}

/** Reads from a socket until `size` bytes came; resolves to them (and when the last came). */
function readBytes(socket, size, timeoutMs = 10_000) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let got = 0;
    const timer = setTimeout(() => reject(new Error(`only ${got} of ${size} bytes came`)), timeoutMs);
    const onData = (c) => {
      chunks.push(c);
      got += c.length;
      if (got >= size) {
        clearTimeout(timer);
        socket.off('data', onData);
        resolve({ data: Buffer.concat(chunks), at: performance.now() });
      }
    };
    socket.on('data', onData);
  });
}

async function roundTrip(socket, text = 'ping') {
  const t0 = performance.now();
  const answer = readBytes(socket, Buffer.byteLength(text));
  socket.write(text);
  const { data } = await answer;
  assert.equal(data.toString(), text);
  return performance.now() - t0;
}

function closed(socket) {
  return new Promise((resolve) => {
    let error = null;
    socket.on('error', (e) => { error = e; });
    socket.once('close', () => resolve(error?.code ?? 'closed'));
  });
}

describe('conditions relay', () => {
  let echo;
  let relay;
  const serverErrors = [];
  const open = new Set();

  before(async () => {
    echo = net.createServer((s) => {
      s.on('error', (e) => serverErrors.push(e.code));
      s.pipe(s);
    });
    await new Promise((r) => echo.listen(0, '127.0.0.1', r));
    relay = new LinkRelay({ name: 'test', targetPort: echo.address().port });
    await relay.start();
  });
  afterEach(async () => {
    for (const s of open) s.destroy();
    open.clear();
    await relay.clear();
  });
  after(async () => {
    const pid = relay.child.pid;
    await relay.stop();
    assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the listener process is gone');
    await new Promise((r) => echo.close(r));
  });

  async function client() {
    const c = await connect(relay.port);
    open.add(c.socket);
    return c;
  }

  it('passes bytes unchanged both ways, ends each side in turn and counts open connections', async () => {
    const { socket } = await client();
    const payload = crypto.randomBytes(1024 * 1024);
    const back = readBytes(socket, payload.length);
    socket.write(payload);
    assert.ok((await back).data.equals(payload));
    assert.equal(relay.state().connections, 1);

    // Half-close: the end travels to the echo server, whose end comes back.
    const ended = new Promise((r) => socket.once('end', r));
    socket.end();
    await ended;
    await closed(socket);
    for (let i = 0; i < 100 && relay.state().connections; i++) await sleep(10);
    assert.equal(relay.state().connections, 0);
  });

  it('holds each new connect about a second by dropping its SYN, then carries its data', async () => {
    // Another listener on the machine drops SYNs all along: those drops must
    // not open this relay's queue.
    const other = new LinkRelay({ name: 'other', targetPort: echo.address().port });
    await other.start();
    await other.set({ mode: 'blackhole' });
    const noise = setInterval(() => {
      const s = net.connect({ host: '127.0.0.1', port: other.port });
      s.on('error', () => {});
      open.add(s);
    }, 200);
    try {
      await heldConnects();
    } finally {
      clearInterval(noise);
      await other.stop();
    }
  });

  async function heldConnects() {
    const dropsBefore = listenOverflows();
    const state = await relay.set({ holdConnectMs: 1000 });
    assert.equal(state.holdConnectMs, 1000);
    assert.equal(state.connections, 0, 'the queue fillers are no relayed connections');

    const first = await client();
    assert.ok(first.ms >= 800 && first.ms < 2500, `first connect took ${first.ms} ms`);
    const firstTrip = await roundTrip(first.socket);
    assert.ok(firstTrip < 500, `first round trip took ${firstTrip} ms`);
    if (dropsBefore !== null) assert.ok(listenOverflows() > dropsBefore, 'the kernel dropped the SYN');

    // The queue is filled again after each client: the next one is held too,
    // and so are two at once.
    await sleep(100);
    const second = await client();
    assert.ok(second.ms >= 800 && second.ms < 2500, `second connect took ${second.ms} ms`);
    await sleep(100);
    const pair = await Promise.all([client(), client()]);
    for (const c of pair) {
      assert.ok(c.ms >= 800 && c.ms < 2500, `a connect of two at once took ${c.ms} ms`);
      await roundTrip(c.socket);
    }

    // Without the hold a connect is at once again.
    await relay.set({ holdConnectMs: 0 });
    assert.ok((await client()).ms < 300);
  }

  it('delays every chunk by the latency each way and keeps their order when it changes', async () => {
    const { socket } = await client();
    const direct = await roundTrip(socket);
    await relay.set({ latencyMs: 150 });
    const slow = await roundTrip(socket);
    assert.ok(slow >= 295, `round trip ${slow} ms with 150 ms each way`);
    assert.ok(slow < direct + 700, `round trip ${slow} ms with 150 ms each way`);

    // Numbered lines, with the latency cut to 20 ms halfway: chunks written
    // later must not overtake the ones still held back.
    const lines = Array.from({ length: 200 }, (_, i) => `line ${i}\n`);
    const text = lines.join('');
    const back = readBytes(socket, Buffer.byteLength(text));
    for (const [i, line] of lines.entries()) {
      socket.write(line);
      if (i === 100) await relay.set({ latencyMs: 20 });
      if (i % 20 === 0) await sleep(1);
    }
    assert.equal((await back).data.toString(), text);
  });

  it('paces each direction to the bandwidth: 256 KiB at 128 KiB/s take about two seconds', async () => {
    await relay.set({ bandwidthBytesPerS: 128 * 1024 });
    const { socket } = await client();
    const payload = crypto.randomBytes(256 * 1024);
    const t0 = performance.now();
    const back = readBytes(socket, payload.length, 15_000);
    socket.write(payload);
    const { data, at } = await back;
    const seconds = (at - t0) / 1000;
    assert.ok(data.equals(payload));
    // Both directions are paced at once, so the echo adds little to the two seconds.
    assert.ok(seconds > 1.8 && seconds < 3.5, `took ${seconds} s`);
  });

  it('delivers at once what a slow link still holds back when its conditions are cleared', async () => {
    await relay.set({ bandwidthBytesPerS: 4096, latencyMs: 300 });
    const { socket } = await client();
    const payload = crypto.randomBytes(64 * 1024); // 16 s at that rate
    const back = readBytes(socket, payload.length, 5000);
    socket.write(payload);
    await sleep(500);
    const t0 = performance.now();
    await relay.clear();
    const { data, at } = await back;
    assert.ok(data.equals(payload));
    assert.ok(at - t0 < 1000, `took ${at - t0} ms after the clear`);
  });

  it('in a blackhole neither answers nor refuses connects and holds back all data, without closing', async () => {
    const { socket } = await client();
    await roundTrip(socket);
    const before = relay.state().connections;
    await relay.set({ mode: 'blackhole' });

    let echoed = 0;
    socket.on('data', (c) => { echoed += c.length; });
    let closedEarly = false;
    socket.once('close', () => { closedEarly = true; });
    socket.write('into the void');
    assert.equal(await connectOutcome(relay.port, 2000), 'pending');
    assert.equal(echoed, 0, 'nothing comes back through a blackhole');
    assert.equal(closedEarly, false);
    assert.equal(relay.state().connections, before);

    // Lifted: connects work at once, and the held-back bytes arrive whole.
    const state = await relay.set({ mode: 'normal' });
    assert.equal(state.mode, 'normal');
    assert.equal(await connectOutcome(relay.port, 1000), 'connected');
    for (let i = 0; i < 100 && echoed < 13; i++) await sleep(10);
    assert.equal(echoed, 'into the void'.length);
    await roundTrip(socket, 'and back');
  });

  it('when down refuses connects and closes what was open; back to normal on the same port', async () => {
    const { socket } = await client();
    const gone = closed(socket);
    // From a blackhole, whose full accept queue must be let go first.
    await relay.set({ mode: 'blackhole' });
    const state = await relay.set({ mode: 'down' });
    assert.equal(state.connections, 0);
    assert.ok(['closed', 'ECONNRESET'].includes(await gone));
    assert.equal(await connectOutcome(relay.port, 1000), 'ECONNREFUSED');

    const port = relay.port;
    await relay.set({ mode: 'normal' });
    assert.equal(relay.port, port);
    const again = await client();
    assert.ok(again.ms < 300);
    await roundTrip(again.socket);
  });

  it('resets every open connection with an RST on both sides and keeps listening', async () => {
    serverErrors.length = 0;
    const a = await client();
    const b = await client();
    await roundTrip(a.socket);
    await roundTrip(b.socket);
    const outcomes = [closed(a.socket), closed(b.socket)];
    assert.equal(relay.reset(), 2);
    assert.deepEqual(await Promise.all(outcomes), ['ECONNRESET', 'ECONNRESET']);
    for (let i = 0; i < 100 && serverErrors.length < 2; i++) await sleep(10);
    assert.deepEqual(serverErrors, ['ECONNRESET', 'ECONNRESET']);
    assert.equal(relay.state().connections, 0);
    await roundTrip((await client()).socket);
  });

  it('turns a refused target into a reset of the client instead of a hanging connection', async () => {
    const port = await new Promise((resolve) => {
      const s = net.createServer().listen(0, '127.0.0.1', () => {
        const p = s.address().port;
        s.close(() => resolve(p));
      });
    });
    const lonely = new LinkRelay({ name: 'lonely', targetPort: port });
    await lonely.start();
    try {
      const { socket } = await connect(lonely.port);
      assert.equal(await closed(socket), 'ECONNRESET');
    } finally {
      await lonely.stop();
    }
  });

  it('refuses conditions it cannot hold', () => {
    const bad = [
      [{ latencyMs: -1 }, /latencyMs/],
      [{ holdConnectMs: 1.5 }, /holdConnectMs/],
      [{ bandwidthBytesPerS: '1000' }, /bandwidthBytesPerS/],
      [{ latencyMs: 600_001 }, /latencyMs/],
      [{ mode: 'offline' }, /mode/],
      [{ jitterMs: 5 }, /unknown condition jitterMs/],
      [null, /object/],
    ];
    for (const [patch, reason] of bad) assert.throws(() => checkConditions(patch), reason, JSON.stringify(patch));
    assert.deepEqual(checkConditions({ mode: 'down', latencyMs: 0 }), { mode: 'down', latencyMs: 0 });
  });
});
