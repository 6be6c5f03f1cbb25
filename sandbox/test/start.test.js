// The start command: one JSON line once everything answers, addresses.json,
// options from the command line, and a clean stop on SIGINT and SIGTERM.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { freePort } from '../src/net.js';
import { httpsJson, qrRequestBody } from './helpers.js';

const START = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../start');

/** Processes whose command line mentions `text` (read from /proc). */
function processesMentioning(text) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      if (cmd.includes(text)) found.push({ pid: Number(pid), cmd });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** Process ids whose parent is `pid`. */
function childrenOf(pid) {
  const found = [];
  for (const d of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) found.push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function launch(args) {
  const child = spawn(process.execPath, [START, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const line = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(out.slice(0, nl));
    });
    child.once('exit', (code) => reject(new Error(`start exited with ${code}: ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, line, exited };
}

describe('sandbox/start', () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-start-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`prints the addresses once every service answers and stops everything on ${signal}`, async () => {
      const controlPort = await freePort();
      // A slow link with a single field over the preset: the listener
      // processes of the relays sit in their hold when the signal comes.
      const run = launch([
        '--state', dir, '--quiet', '--update-available', '--no-scan', '--incoming-every-ms', '0', '--control-port', String(controlPort),
        '--link', 'slow', '--link-latency-ms', '50',
      ]);
      let children = [];
      try {
        const addresses = JSON.parse(await run.line);
        assert.deepEqual(Object.keys(addresses).sort(), [
          'brokerDirectPort', 'brokerHost', 'brokerPort', 'caFile', 'controlUrl', 'objectStoreDirectUrl', 'objectStoreUrl', 'pairingUrl',
        ]);
        assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'addresses.json'), 'utf8')), addresses);
        assert.equal(addresses.controlUrl, `http://127.0.0.1:${controlPort}`);
        assert.match(addresses.pairingUrl, /^https:\/\/127\.0\.0\.1:\d+$/);
        assert.match(addresses.objectStoreUrl, /^https:\/\/127\.0\.0\.1:\d+\/$/);
        assert.equal(addresses.brokerHost, '127.0.0.1');
        assert.ok(Number.isInteger(addresses.brokerPort));
        assert.ok(Number.isInteger(addresses.brokerDirectPort));
        assert.notEqual(addresses.brokerDirectPort, addresses.brokerPort);
        assert.match(addresses.objectStoreDirectUrl, /^https:\/\/127\.0\.0\.1:\d+\/$/);
        assert.notEqual(addresses.objectStoreDirectUrl, addresses.objectStoreUrl);
        assert.equal(addresses.caFile, path.join(dir, 'certs', 'ca.pem'));

        const state = await (await fetch(`${addresses.controlUrl}/state`)).json();
        assert.equal(state.options.updateAvailable, true);
        assert.equal(state.options.scanDelayMs, -1);
        assert.equal(state.phone.incomingEveryMs, 0);
        const qr = await httpsJson(`${addresses.pairingUrl}/get_qr`, {
          body: qrRequestBody(Buffer.alloc(32, 1), Buffer.alloc(32, 2)),
          ca: fs.readFileSync(addresses.caFile),
        });
        assert.equal(qr.json.update_available, true);
        assert.ok(fs.existsSync(path.join(dir, 'mosquitto.log')));
        assert.equal(processesMentioning(path.join(dir, 'broker', 'mosquitto.conf')).length, 1);

        const link = await (await fetch(`${addresses.controlUrl}/link`)).json();
        for (const name of ['broker', 'objectStore']) {
          const { holdConnectMs, latencyMs, bandwidthBytesPerS, mode } = link[name];
          assert.deepEqual({ holdConnectMs, latencyMs, bandwidthBytesPerS, mode }, { holdConnectMs: 1000, latencyMs: 50, bandwidthBytesPerS: 65536, mode: 'normal' });
        }
        assert.equal(link.broker.port, addresses.brokerPort);
        children = childrenOf(run.child.pid);
        assert.equal(children.length, 3, 'mosquitto and the listener processes of both relays');
      } finally {
        run.child.kill(signal);
      }
      const { code } = await run.exited;
      assert.equal(code, 0);
      assert.deepEqual(processesMentioning(path.join(dir, 'broker', 'mosquitto.conf')), []);
      assert.deepEqual(children.filter(isAlive), []);
    });
  }

  it('refuses an unknown link preset', async () => {
    const wrong = launch(['--state', dir, '--link', 'fast']);
    await assert.rejects(wrong.line, /--link wants one of normal, slow, blackhole, down/);
    assert.equal((await wrong.exited).code, 2);
  });

  it('refuses an unknown data set', async () => {
    const wrong = launch(['--state', dir, '--dataset', 'huge']);
    await assert.rejects(wrong.line, /--dataset wants one of default, large/);
    assert.equal((await wrong.exited).code, 2);
  });

  it('fails on a taken port and leaves nothing running', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    try {
      const run = launch(['--state', dir, '--quiet', '--pairing-port', String(blocker.address().port)]);
      await assert.rejects(run.line, /could not start/);
      assert.equal((await run.exited).code, 1);
      assert.deepEqual(processesMentioning(path.join(dir, 'broker', 'mosquitto.conf')), []);
    } finally {
      blocker.close();
    }
  });

  it('refuses to start without a state folder', async () => {
    const run = launch([]);
    await assert.rejects(run.line, /--state is required/);
    const { code } = await run.exited;
    assert.equal(code, 2);
  });
});
