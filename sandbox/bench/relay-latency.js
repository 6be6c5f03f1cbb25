#!/usr/bin/env node
// Round trip of a small message through a conditions relay without
// conditions against the same exchange straight to the target (a TCP echo
// server): median, 90th percentile and worst over N exchanges each, taken
// alternately so both see the same machine load.
//
//   node sandbox/bench/relay-latency.js [N=1000] [BYTES=64]
import net from 'node:net';
import { LinkRelay } from '../src/conditions.js';

const count = Number(process.argv[2] || 1000);
const size = Number(process.argv[3] || 64);

function connect(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port, noDelay: true }, () => resolve(s));
    s.once('error', reject);
  });
}

function exchange(socket, message) {
  return new Promise((resolve) => {
    let got = 0;
    const t0 = process.hrtime.bigint();
    const onData = (c) => {
      got += c.length;
      if (got < message.length) return;
      socket.off('data', onData);
      resolve(Number(process.hrtime.bigint() - t0) / 1e6);
    };
    socket.on('data', onData);
    socket.write(message);
  });
}

function summary(ms) {
  const s = [...ms].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), worst: s[s.length - 1] };
}

const echo = net.createServer((s) => {
  s.setNoDelay(true);
  s.pipe(s);
});
await new Promise((r) => echo.listen(0, '127.0.0.1', r));
const relay = new LinkRelay({ name: 'bench', targetPort: echo.address().port });
await relay.start();
const direct = await connect(echo.address().port);
const relayed = await connect(relay.port);
const message = Buffer.alloc(size, 0x61);
for (let i = 0; i < 50; i++) {
  await exchange(direct, message);
  await exchange(relayed, message);
}
const times = { direct: [], relayed: [] };
for (let i = 0; i < count; i++) {
  times.direct.push(await exchange(direct, message));
  times.relayed.push(await exchange(relayed, message));
}
const d = summary(times.direct);
const r = summary(times.relayed);
const f = (v) => `${v.toFixed(3)} ms`;
console.log(`${count} round trips of ${size} bytes`);
console.log(`direct:  median ${f(d.median)}, 90% ${f(d.p90)}, worst ${f(d.worst)}`);
console.log(`relayed: median ${f(r.median)}, 90% ${f(r.p90)}, worst ${f(r.worst)}`);
console.log(`added by the relay: median ${f(r.median - d.median)}, 90% ${f(r.p90 - d.p90)}`);
direct.destroy();
relayed.destroy();
await relay.stop();
echo.close();
