// A TCP relay with a link you can break: it listens on 127.0.0.1 and copies
// every connection byte for byte to a target, under settable conditions.
//
// - holdConnectMs: a new connect stays pending. While held, the listening
//   socket (backlog 1, owned by the listener process, see linklistener.js) has
//   its accept queue kept full by idle connections of the relay's own, so the
//   kernel drops the client's SYN. A drop shows as a rise of ListenOverflows
//   in /proc/net/netstat, and ss tells whether it was this socket's; shortly
//   before the client retransmits its SYN the queue is freed, the
//   retransmitted SYN connects, and the queue is filled again for the next
//   client. Clients retransmit 1, 3, 7, 15 s... after the
//   first SYN, so the hold is the retransmission nearest to holdConnectMs (at
//   least the first one, about a second).
// - latencyMs: every chunk is delivered that much later, in each direction,
//   in order.
// - bandwidthBytesPerS (0: unlimited): each direction is paced to that rate.
// - mode "blackhole": new connects are neither refused nor answered (the hold
//   without end) and nothing of the open connections is delivered, without
//   closing them. What they send meanwhile is held back and delivered once the
//   blackhole is lifted, as a real link's retransmissions would, so every
//   byte stream stays whole.
// - mode "down": nothing listens (a connect is refused with RST) and every
//   open connection is closed; back to "normal", the same port listens again.
// - reset(): every open connection is destroyed with an RST; the listener stays.
//
// Without conditions every chunk is written on at once: no timer and no queue
// on the way.
import { execFile, fork } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

export const MODES = ['normal', 'blackhole', 'down'];

const NORMAL = Object.freeze({ holdConnectMs: 0, latencyMs: 0, bandwidthBytesPerS: 0, mode: 'normal' });

export const LINK_PRESETS = Object.freeze({
  normal: NORMAL,
  slow: Object.freeze({ holdConnectMs: 1000, latencyMs: 200, bandwidthBytesPerS: 64 * 1024, mode: 'normal' }),
  blackhole: Object.freeze({ ...NORMAL, mode: 'blackhole' }),
  down: Object.freeze({ ...NORMAL, mode: 'down' }),
});

const LIMITS = { holdConnectMs: 600_000, latencyMs: 600_000, bandwidthBytesPerS: 1024 ** 4 };

/** Checks a partial set of conditions; returns it or throws with the reason. */
export function checkConditions(patch) {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) throw new Error('conditions must be an object');
  const clean = {};
  for (const [k, v] of Object.entries(patch)) {
    if (k === 'mode') {
      if (!MODES.includes(v)) throw new Error(`mode must be one of ${MODES.map((m) => `"${m}"`).join(', ')}`);
      clean.mode = v;
    } else if (k in LIMITS) {
      if (!Number.isInteger(v) || v < 0 || v > LIMITS[k]) throw new Error(`${k} must be a whole number from 0 to ${LIMITS[k]}`);
      clean[k] = v;
    } else {
      throw new Error(`unknown condition ${k}`);
    }
  }
  return clean;
}

// ---- what the kernel tells about a listening socket ---------------------------

/** Connections waiting in the accept queue of the listener on 127.0.0.1:port; null if unknown. */
export function acceptQueueLength(port) {
  let text;
  try {
    text = fs.readFileSync('/proc/net/tcp', 'utf8');
  } catch {
    return null;
  }
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  for (const line of text.split('\n')) {
    const f = line.trim().split(/\s+/);
    // For a listening socket (state 0A) the receive queue is the accept queue.
    if (f[1] === local && f[3] === '0A') return parseInt(f[4].split(':')[1], 16);
  }
  return null;
}

/**
 * SYNs (and handshakes) the listener on 127.0.0.1:port dropped so far, as ss
 * tells from the socket's own drop count; null if that cannot be told.
 */
export function listenerDrops(port) {
  return new Promise((resolve) => {
    execFile('ss', ['-tlnmH', 'src', `127.0.0.1:${port}`], { timeout: 2000 }, (err, stdout) => {
      const m = !err && /skmem:\([^)]*\bd(\d+)\)/.exec(stdout);
      resolve(m ? Number(m[1]) : null);
    });
  });
}

/** SYNs dropped so far on the whole machine because an accept queue was full; null if unknown. */
export function listenOverflows() {
  let lines;
  try {
    lines = fs.readFileSync('/proc/net/netstat', 'utf8').split('\n');
  } catch {
    return null;
  }
  for (let i = 0; i + 1 < lines.length; i++) {
    if (!lines[i].startsWith('TcpExt:') || !lines[i + 1].startsWith('TcpExt:')) continue;
    const names = lines[i].trim().split(/\s+/);
    const values = lines[i + 1].trim().split(/\s+/);
    const at = names.indexOf('ListenOverflows');
    return at > 0 ? Number(values[at]) : null;
  }
  return null;
}

// ---- timing of a held connect ------------------------------------------------

const BACKLOG = 1; // the accept queue is full with BACKLOG + 1 connections in it
const SYN_RETRANSMITS_MS = [1000, 3000, 7000, 15_000, 31_000, 63_000];
const OPEN_BEFORE_MS = 300; // the queue is freed this long before the expected retransmission
const WINDOW_MAX_MS = 2300; // and filled again once the clients waited for are through, or after this long
const DROP_POLL_MS = 20;

/** The retransmission (ms after the first SYN) at which a connect held for holdMs completes. */
export function heldConnectMs(holdMs) {
  let best = SYN_RETRANSMITS_MS[0];
  for (const r of SYN_RETRANSMITS_MS) if (Math.abs(r - holdMs) < Math.abs(best - holdMs)) best = r;
  return best;
}

// ---- one direction of one connection ------------------------------------------

const END = Symbol('end');
const RESET = Symbol('reset');
const QUEUE_HIGH = 1024 * 1024; // stop reading above this much held back
const QUEUE_LOW = 256 * 1024;

class Lane {
  constructor(relay, src, dst) {
    this.relay = relay;
    this.src = src;
    this.dst = dst;
    this.queue = [];
    this.queued = 0;
    this.txFree = 0; // when the paced link is free for the next byte
    this.lastAt = 0;
    this.timer = null;
    this.finished = false;
    this.disposed = false;
    this.waitingDrain = false;
    this.pauses = new Set();
  }

  data(chunk) {
    if (this.disposed) return;
    if (this.relay.passThrough && !this.queue.length) {
      this._deliver(chunk);
      return;
    }
    this._enqueue(chunk);
  }

  /** The source ended (END) or broke (RESET): passed on in order, once. */
  finish(kind) {
    if (this.finished || this.disposed) return;
    this.finished = true;
    if (this.relay.passThrough && !this.queue.length) this._deliver(kind);
    else this._enqueue(kind);
  }

  /** Everything held back is due now (the link has no conditions any more). */
  flush() {
    for (const q of this.queue) q.at = 0;
    this.lastAt = 0;
    this.txFree = 0;
    if (!this.waitingDrain) this.pump();
  }

  dispose() {
    this.disposed = true;
    clearTimeout(this.timer);
    this.timer = null;
    this.queue = [];
    this.queued = 0;
  }

  _enqueue(item) {
    const now = performance.now();
    const { latencyMs, bandwidthBytesPerS: rate } = this.relay.conditions;
    if (typeof item !== 'symbol' && rate > 0) {
      // Pieces of about 20 ms each keep the pace even.
      const piece = Math.max(1024, Math.floor(rate / 50));
      for (let off = 0; off < item.length; off += piece) {
        const part = item.subarray(off, off + piece);
        this.txFree = Math.max(now, this.txFree) + (part.length * 1000) / rate;
        this._push(part, this.txFree + latencyMs);
      }
    } else {
      this._push(item, Math.max(now, rate > 0 ? this.txFree : 0) + latencyMs);
    }
    if (this.queued > QUEUE_HIGH) this._pause('queue');
    if (!this.timer && !this.waitingDrain) this.pump();
  }

  _push(item, at) {
    at = Math.max(at, this.lastAt);
    this.lastAt = at;
    this.queue.push({ at, item });
    if (typeof item !== 'symbol') this.queued += item.length;
  }

  /** Delivers what is due and waits for the rest; nothing moves in a blackhole. */
  pump() {
    clearTimeout(this.timer);
    this.timer = null;
    if (this.disposed || this.relay.conditions.mode === 'blackhole') return;
    const now = performance.now();
    while (this.queue.length && this.queue[0].at <= now + 0.5) {
      if (this.waitingDrain || this.disposed) return;
      const { item } = this.queue.shift();
      if (typeof item !== 'symbol') this.queued -= item.length;
      this._deliver(item);
    }
    if (this.queued < QUEUE_LOW) this._resume('queue');
    if (this.queue.length && !this.disposed) {
      this.timer = setTimeout(() => this.pump(), Math.max(1, Math.ceil(this.queue[0].at - now)));
    }
  }

  _deliver(item) {
    const dst = this.dst;
    if (dst.destroyed) {
      this.dispose();
      return;
    }
    if (item === END) dst.end();
    else if (item === RESET) dst.resetAndDestroy();
    else if (!dst.write(item) && !this.waitingDrain) {
      this.waitingDrain = true;
      this._pause('drain');
      dst.once('drain', () => {
        this.waitingDrain = false;
        this._resume('drain');
        this.pump();
      });
    }
  }

  _pause(why) {
    if (!this.pauses.size) this.src.pause();
    this.pauses.add(why);
  }

  _resume(why) {
    if (!this.pauses.delete(why) || this.pauses.size) return;
    if (!this.src.destroyed) this.src.resume();
  }
}

// ---- one relayed connection ------------------------------------------------------

class Connection {
  constructor(relay, client) {
    this.relay = relay;
    this.client = client;
    this.done = false;
    client.allowHalfOpen = true;
    client.setNoDelay(true);
    this.upstream = net.connect({ host: relay.targetHost, port: relay.targetPort, allowHalfOpen: true, noDelay: true });
    this.toTarget = new Lane(relay, client, this.upstream);
    this.toClient = new Lane(relay, this.upstream, client);
    this._wire(client, this.toTarget, this.toClient);
    this._wire(this.upstream, this.toClient, this.toTarget);
  }

  get lanes() {
    return [this.toTarget, this.toClient];
  }

  _wire(socket, out, back) {
    socket.on('data', (chunk) => out.data(chunk));
    socket.on('end', () => out.finish(END));
    socket.on('error', () => out.finish(RESET));
    socket.on('close', () => {
      out.finish(END);
      back.dispose();
      if (this.client.destroyed && this.upstream.destroyed) this._forget();
    });
  }

  _forget() {
    if (this.done) return;
    this.done = true;
    for (const lane of this.lanes) lane.dispose();
    this.relay.conns.delete(this);
  }

  /** Both ends get an RST. */
  reset() {
    this._forget();
    this.client.resetAndDestroy();
    this.upstream.resetAndDestroy();
  }

  /** Both ends are closed. */
  close() {
    this._forget();
    this.client.destroy();
    this.upstream.destroy();
  }
}

// ---- the relay ----------------------------------------------------------------------

const LISTENER = fileURLToPath(new URL('./linklistener.js', import.meta.url));

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export class LinkRelay {
  constructor({ name = 'link', targetHost = '127.0.0.1', targetPort, port = 0, log = () => {} }) {
    if (!targetPort) throw new Error('a relay needs a target port');
    this.name = name;
    this.targetHost = targetHost;
    this.targetPort = targetPort;
    this.requestedPort = port;
    this.port = 0;
    this.log = log;
    this.conditions = { ...NORMAL };
    this.passThrough = true;
    this.conns = new Set();
    this.listening = false;
    this.blocked = false; // the listener process sits in its hold
    this.held = false; // and the accept queue is full
    this.filling = false;
    this.idle = new Set(); // our own connections that fill the queue
    this.idlePorts = new Map(); // their local ports, and when they were let go
    this.pendingDrops = new Set();
    this.windowUntil = 0;
    this.windowTimer = null;
    this.expected = 0; // clients whose retransmitted SYN the open queue waits for
    this.ownDrops = 0; // drops of the listening socket that are accounted for
    this.dropTimer = null;
    this.gate = Promise.resolve();
    this.stopped = false;
  }

  async start() {
    const child = fork(LISTENER, [], { stdio: ['ignore', 'ignore', 'inherit', 'pipe', 'ipc'], execArgv: [] });
    this.child = child;
    this.ctl = child.stdio[3];
    this.holdAcks = [];
    this.replies = [];
    this.ctl.on('data', (bytes) => {
      for (let i = 0; i < bytes.length; i++) this.holdAcks.shift()?.();
    });
    this.ctl.on('error', () => {});
    child.on('message', (m, handle) => {
      if (m.op === 'conn') this._accepted(handle);
      else this.replies.shift()?.(m);
    });
    child.on('error', (e) => this.log(`link ${this.name}: listener process: ${e.message}`));
    child.on('exit', (code, signal) => {
      this.listening = false;
      for (const r of this.replies.splice(0)) r({ op: 'error', message: 'the listener process exited' });
      for (const a of this.holdAcks.splice(0)) a();
      if (!this.stopped) this.log(`link ${this.name}: listener process exited (code ${code}, signal ${signal})`);
    });
    await this._listen(this.requestedPort);
    this.log(`link ${this.name}: 127.0.0.1:${this.port} relays to ${this.targetHost}:${this.targetPort}`);
    return this.port;
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    clearTimeout(this.windowTimer);
    clearInterval(this.dropTimer);
    for (const p of this.pendingDrops) clearTimeout(p.timer);
    this.pendingDrops.clear();
    for (const c of [...this.conns]) c.close();
    this._release();
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await gone;
    }
  }

  state() {
    const { holdConnectMs, latencyMs, bandwidthBytesPerS, mode } = this.conditions;
    return { holdConnectMs, latencyMs, bandwidthBytesPerS, mode, connections: this.conns.size, port: this.port, targetPort: this.targetPort };
  }

  /** Sets the given conditions; resolves once they are in effect. */
  async set(patch) {
    const clean = checkConditions(patch);
    if (Object.keys(clean).length) this.log(`link ${this.name}: ${Object.entries(clean).map(([k, v]) => `${k} ${v}`).join(', ')}`);
    const was = this.conditions.mode;
    Object.assign(this.conditions, clean);
    const c = this.conditions;
    this.passThrough = c.mode === 'normal' && !c.latencyMs && !c.bandwidthBytesPerS;
    if (!(c.mode === 'normal' && c.holdConnectMs > 0)) this._endWindows();
    if (c.mode === 'down' && was !== 'down') for (const conn of [...this.conns]) conn.close();
    for (const conn of this.conns) {
      for (const lane of conn.lanes) {
        if (this.passThrough) lane.flush();
        else if (was === 'blackhole' && c.mode !== 'blackhole') lane.pump();
      }
    }
    await this._regate();
    return this.state();
  }

  clear() {
    return this.set({ ...NORMAL });
  }

  /** Destroys every open connection with an RST; answers how many there were. */
  reset() {
    const conns = [...this.conns];
    if (conns.length) this.log(`link ${this.name}: reset ${conns.length} connection(s)`);
    for (const c of conns) c.reset();
    return conns.length;
  }

  // ---- the listening socket ------------------------------------------------------

  _ask(message) {
    return new Promise((resolve, reject) => {
      if (!this.child.connected) {
        reject(new Error('the listener process is gone'));
        return;
      }
      this.replies.push((m) => (m.op === 'error' ? reject(new Error(m.message)) : resolve(m)));
      this.child.send(message);
    });
  }

  async _listen(port) {
    const m = await this._ask({ op: 'listen', port, backlog: BACKLOG });
    this.port = m.port;
    this.listening = true;
    this.ownDrops = 0; // a new socket has dropped nothing yet
  }

  async _close() {
    await this._ask({ op: 'close' });
    this.listening = false;
  }

  _desired() {
    const c = this.conditions;
    if (c.mode === 'down') return 'closed';
    if (c.mode === 'blackhole') return 'held';
    if (c.holdConnectMs > 0 && Date.now() >= this.windowUntil) return 'held';
    return 'open';
  }

  /** Brings the listener to what the conditions ask; the answer fails if that failed. */
  _regate() {
    const run = this.gate.then(() => this._applyGate());
    this.gate = run.catch((e) => this.log(`link ${this.name}: ${e.message}`));
    return run;
  }

  async _applyGate() {
    if (this.stopped) return;
    const want = this._desired();
    if (want !== 'held' && this.blocked) {
      this._release();
      // The listener process takes the queued connections once it runs again:
      // only then does a new SYN get through.
      if (this.listening && want !== 'closed') await this._queuedAtMost(BACKLOG);
    }
    if (want === 'closed') {
      if (this.listening) await this._close();
    } else {
      if (!this.listening) await this._listen(this.port);
      if (want === 'held' && !this.held) await this._fill();
    }
    this._watchDrops();
  }

  /** Stops the listener process from accepting and fills its accept queue. */
  async _fill() {
    this.filling = true;
    try {
      for (let attempt = 1; attempt <= 20; attempt++) {
        await this._block();
        if (await this._fillQueue()) {
          this.held = true;
          this.dropsSeen = listenOverflows();
          return;
        }
        // Someone else's connection got into the queue: let it through, try again.
        this._release();
        await sleep(10);
        if (this.stopped || this._desired() !== 'held') return;
      }
      this.log(`link ${this.name}: could not fill the accept queue; connects are not held`);
    } finally {
      this.filling = false;
    }
  }

  _block() {
    return new Promise((resolve, reject) => {
      if (!this.child.connected) {
        reject(new Error('the listener process is gone'));
        return;
      }
      this.holdAcks.push(resolve);
      this.child.send({ op: 'hold' });
      this.blocked = true;
    });
  }

  async _fillQueue() {
    let ours = 0;
    for (let step = 0; step < BACKLOG + 4; step++) {
      const queued = await this._queuedAtLeast(ours);
      if (queued === null) {
        // Nothing tells how full the queue is: open as many as fill it.
        while (ours <= BACKLOG && (await this._idleConnect())) ours++;
        return true;
      }
      if (queued > ours) return false;
      if (queued > BACKLOG) return true;
      if (await this._idleConnect()) ours++;
    }
    return false;
  }

  async _queuedAtLeast(n) {
    const end = Date.now() + 100;
    for (;;) {
      const q = acceptQueueLength(this.port);
      if (q === null || q >= n || Date.now() > end) return q;
      await sleep(2);
    }
  }

  async _queuedAtMost(n) {
    const end = Date.now() + 1000;
    for (;;) {
      const q = acceptQueueLength(this.port);
      if (q === null || q <= n || Date.now() > end) return q;
      await sleep(2);
    }
  }

  _idleConnect() {
    return new Promise((resolve) => {
      const s = net.connect({ host: '127.0.0.1', port: this.port });
      const fail = () => {
        clearTimeout(timer);
        s.destroy();
        resolve(false);
      };
      const timer = setTimeout(() => {
        // Its SYN was dropped once: that drop is ours, not a client's.
        this.ownDrops += 1;
        fail();
      }, 300);
      s.on('error', fail);
      s.once('connect', () => {
        clearTimeout(timer);
        this.idle.add(s);
        this.idlePorts.set(s.localPort, Infinity);
        s.once('close', () => this.idle.delete(s));
        resolve(true);
      });
    });
  }

  /** Lets the listener process accept again: the queued connections go through. */
  _release() {
    if (this.blocked) {
      this.blocked = false;
      this.ctl.write('r');
    }
    this.held = false;
    const now = Date.now();
    for (const [port, since] of this.idlePorts) if (now - since > 60_000) this.idlePorts.delete(port);
    for (const s of this.idle) {
      this.idlePorts.set(s.localPort, now);
      s.destroy();
    }
    this.idle.clear();
  }

  _isIdle(port) {
    const since = this.idlePorts.get(port);
    if (since === undefined) return false;
    this.idlePorts.delete(port);
    // One that never reached the queue leaves its port behind; a client may use it later.
    return Date.now() - since <= 60_000;
  }

  _accepted(socket) {
    const port = socket.remotePort;
    if (port === undefined || this._isIdle(port) || this.stopped || this.conditions.mode === 'down') {
      socket.destroy();
      return;
    }
    this._clientThrough();
    socket.on('error', () => {});
    this.conns.add(new Connection(this, socket));
  }

  // ---- held connects: free the queue for each client's retransmitted SYN ---------

  _watchDrops() {
    const on = !this.stopped && this.conditions.mode === 'normal' && this.conditions.holdConnectMs > 0;
    if (on && !this.dropTimer) {
      this.dropsSeen = listenOverflows();
      this.dropTimer = setInterval(() => this._checkDrops(), DROP_POLL_MS);
      this.dropTimer.unref();
    } else if (!on && this.dropTimer) {
      clearInterval(this.dropTimer);
      this.dropTimer = null;
    }
  }

  _checkDrops() {
    const n = listenOverflows();
    if (n === null || n === this.dropsSeen) return;
    const count = n - this.dropsSeen;
    this.dropsSeen = n;
    // Our own idle connects may be dropped while the queue fills.
    if (!this.held || this.filling) return;
    this._countOwnDrops(Date.now(), count);
  }

  /**
   * The counter counts the drops of every listener on the machine; the
   * listener's own count tells whether they were ours. One look at a time:
   * rises meanwhile are looked at once it is done.
   */
  _countOwnDrops(t, machineCount) {
    if (this.countingDrops) {
      this.dropsAgain = { t, machineCount: (this.dropsAgain?.machineCount ?? 0) + machineCount };
      return;
    }
    this.countingDrops = true;
    listenerDrops(this.port).then((own) => {
      this.countingDrops = false;
      let ours = machineCount;
      if (own !== null) {
        ours = own - this.ownDrops;
        this.ownDrops = Math.max(this.ownDrops, own);
      }
      if (ours > 0 && this.held && !this.stopped) this._noteDrops(t, ours);
      const again = this.dropsAgain;
      this.dropsAgain = null;
      if (again && !this.stopped) this._countOwnDrops(again.t, again.machineCount);
    });
  }

  _noteDrops(t, count) {
    const after = heldConnectMs(this.conditions.holdConnectMs);
    for (let i = 0; i < count; i++) {
      // A retransmission of a SYN already waited for is no new client.
      const known = [...this.pendingDrops].find((p) => SYN_RETRANSMITS_MS.some((k) => {
        if (k >= p.after || p.seen.has(k) || Math.abs(t - p.t0 - k) > 150) return false;
        p.seen.add(k);
        return true;
      }));
      if (known) continue;
      const p = { t0: t, after, seen: new Set() };
      p.timer = setTimeout(() => {
        this.pendingDrops.delete(p);
        this.expected += 1;
        this._setWindow(Math.max(this.windowUntil, Date.now() + WINDOW_MAX_MS));
      }, Math.max(0, t + after - OPEN_BEFORE_MS - Date.now()));
      this.pendingDrops.add(p);
    }
  }

  /** A client got through the open queue: once all that were waited for are in, it is filled again. */
  _clientThrough() {
    if (Date.now() >= this.windowUntil) return;
    this.expected -= 1;
    if (this.expected <= 0) this._setWindow(Date.now());
  }

  _setWindow(until) {
    this.windowUntil = until;
    clearTimeout(this.windowTimer);
    this.windowTimer = setTimeout(() => {
      this.expected = 0;
      this._regate().catch(() => {});
    }, Math.max(0, until - Date.now()) + 1);
    this._regate().catch(() => {});
  }

  _endWindows() {
    for (const p of this.pendingDrops) clearTimeout(p.timer);
    this.pendingDrops.clear();
    clearTimeout(this.windowTimer);
    this.windowUntil = 0;
    this.expected = 0;
  }
}
