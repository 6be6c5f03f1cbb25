// The relay: Debian's mosquitto with a TLS listener on loopback that takes
// only client certificates of the sandbox CA and uses the certificate's
// common name as user name. The ACL ties each desktop identity to its own
// pair of topics: it may read AUX/<identity> and write PRV/<identity>; the
// phone reads every PRV/ topic and writes every AUX/ topic.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PHONE_IDENTITY } from './certs.js';
import { freePort, waitForPort, sleep } from './net.js';

export const AUX_PREFIX = 'AUX/';
export const USER_PREFIX = 'PRV/';

function findMosquitto() {
  for (const p of ['/usr/sbin/mosquitto', '/usr/bin/mosquitto', '/usr/local/sbin/mosquitto']) {
    if (fs.existsSync(p)) return p;
  }
  try {
    return execFileSync('sh', ['-c', 'command -v mosquitto'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('mosquitto is not installed (scripts/setup installs it)');
  }
}

export class Broker {
  constructor({ stateDir, certs, port = 0, log = () => {} }) {
    this.dir = path.join(stateDir, 'broker');
    this.certs = certs;
    this.requestedPort = port;
    this.port = 0;
    this.log = log;
    this.proc = null;
    this.frozen = false;
    this.logFile = path.join(stateDir, 'mosquitto.log');
  }

  _writeConfig() {
    fs.mkdirSync(this.dir, { recursive: true });
    const acl = [
      '# Written by the sandbox at every start.',
      `user ${PHONE_IDENTITY}`,
      `topic read ${USER_PREFIX}#`,
      `topic write ${AUX_PREFIX}#`,
      '',
      '# Every desktop identity: its own aux topic to read, its own user topic to write.',
      `pattern read ${AUX_PREFIX}%u`,
      `pattern write ${USER_PREFIX}%u`,
      '',
    ].join('\n');
    const aclFile = path.join(this.dir, 'acl');
    fs.writeFileSync(aclFile, acl);
    const conf = [
      '# Written by the sandbox at every start.',
      // Started as root, mosquitto would switch to its own user and could then
      // no longer read the state folder; it only runs on loopback here.
      ...(process.getuid?.() === 0 ? ['user root'] : []),
      'per_listener_settings false',
      'persistence false',
      'allow_anonymous false',
      `log_dest file ${this.logFile}`,
      'log_type error',
      'log_type warning',
      'log_type notice',
      'log_type information',
      'log_type subscribe',
      'connection_messages true',
      'log_timestamp_format %Y-%m-%dT%H:%M:%S',
      `acl_file ${aclFile}`,
      '',
      `listener ${this.port} 127.0.0.1`,
      `cafile ${this.certs.paths.caCert}`,
      `certfile ${this.certs.paths.brokerCert}`,
      `keyfile ${this.certs.paths.brokerKey}`,
      'require_certificate true',
      'use_identity_as_username true',
      '',
    ].join('\n');
    this.confFile = path.join(this.dir, 'mosquitto.conf');
    fs.writeFileSync(this.confFile, conf);
  }

  async start() {
    // A port found free can be taken by someone else before mosquitto binds it;
    // when the port was not given, try another one.
    for (let attempt = 1; ; attempt++) {
      if (!this.port) this.port = this.requestedPort || (await freePort());
      try {
        return await this._startOnce();
      } catch (e) {
        if (this.requestedPort || attempt >= 3) throw e;
        this.log(`broker: ${e.message.split('\n')[0]}; trying another port`);
        this.port = 0;
      }
    }
  }

  async _startOnce() {
    this._writeConfig();
    const bin = findMosquitto();
    const proc = spawn(bin, ['-c', this.confFile], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc = proc;
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d.toString(); });
    let exited = false;
    proc.on('exit', (code, signal) => {
      exited = true;
      if (this.proc === proc && !this._stopping) this.log(`broker exited (code ${code}, signal ${signal})`);
    });
    try {
      await waitForPort(this.port, { timeoutMs: 10_000, isAlive: () => !exited });
    } catch (e) {
      proc.kill('SIGKILL');
      throw new Error(`mosquitto did not start: ${e.message}\n${stderr}`);
    }
    this.log(`broker listening on 127.0.0.1:${this.port}`);
  }

  _running() {
    return this.proc && this.proc.exitCode === null && this.proc.signalCode === null;
  }

  /** The state letter of the broker process in /proc ("T" once stopped); null if unknown. */
  _procState() {
    try {
      const stat = fs.readFileSync(`/proc/${this.proc.pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0];
    } catch {
      return null;
    }
  }

  /** Stops the broker process (SIGSTOP): connections stay open and nothing is answered. */
  async freeze() {
    if (!this._running()) throw new Error('the broker is not running');
    this.proc.kill('SIGSTOP');
    this.frozen = true;
    for (let i = 0; i < 200; i++) {
      const state = this._procState();
      if (state === null || state === 'T') break;
      await sleep(5);
    }
    return true;
  }

  /** Lets a stopped broker go on (SIGCONT); harmless when it runs. */
  thaw() {
    if (this._running()) this.proc.kill('SIGCONT');
    this.frozen = false;
    return false;
  }

  async stop() {
    const proc = this.proc;
    if (!proc) return;
    // A stopped process would hold SIGTERM until continued.
    this.thaw();
    this._stopping = true;
    this.proc = null;
    if (proc.exitCode === null && proc.signalCode === null) {
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      const t = setTimeout(() => proc.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(t);
    }
    this._stopping = false;
  }

  /** Stops the broker and starts it again on the same port: every client is cut. */
  async restart(downMs = 0) {
    await this.stop();
    if (downMs > 0) await sleep(downMs);
    await this._startOnce();
  }
}
