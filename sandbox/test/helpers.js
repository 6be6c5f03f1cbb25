// Shared test helpers: a sandbox in a temporary folder, HTTPS JSON calls, and
// a desktop stand-in that pairs and speaks MQTT 3.1 the way the client does.
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import mqtt from 'mqtt';
import nacl from 'tweetnacl';
import { parsePacket } from '../src/certpacket.js';
import { ensureCertificates } from '../src/certs.js';
import { boxKey, openFromPhone, sealFromDesktop } from '../src/envelope.js';
import { Sandbox } from '../src/sandbox.js';
import { PHONE_TYPE_MESSAGE, decode, encode } from '../src/schema.js';

export const FAST_PHONE = { echoDelayMs: 20, statusStepMs: 40, incomingEveryMs: 0, lateMs: 300 };

// Key generation is the slow part of a start: the sandboxes of one test file
// share one certificate set, made once and copied into each state folder.
let certTemplate;
function seedCertificates(stateDir) {
  if (!certTemplate) {
    certTemplate = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-sandbox-certs-'));
    ensureCertificates(certTemplate);
    process.once('exit', () => fs.rmSync(certTemplate, { recursive: true, force: true }));
  }
  fs.cpSync(path.join(certTemplate, 'certs'), path.join(stateDir, 'certs'), { recursive: true });
}

export async function startSandbox({ pairing = {}, phone = {} } = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-sandbox-test-'));
  seedCertificates(stateDir);
  const sb = new Sandbox({
    stateDir,
    pairing: { scanDelayMs: -1, ...pairing },
    phone: { ...FAST_PHONE, ...phone },
  });
  await sb.start();
  sb.cleanup = async () => {
    await sb.stop();
    fs.rmSync(stateDir, { recursive: true, force: true });
  };
  return sb;
}

/** POST/GET with a JSON body over HTTPS; resolves to { status, json }. */
export function httpsJson(url, { method = 'POST', body, headers = {}, ca, cert, key } = {}) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    const req = https.request(url, {
      method,
      ca,
      cert,
      key,
      headers: { 'Content-Type': 'application/json; charset=UTF-8', ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(raw); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, json, raw });
      });
    });
    req.on('error', reject);
    req.end(text);
  });
}

export async function control(sb, route, body) {
  const res = await fetch(`${sb.addresses.controlUrl}${route}`, body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}

export function qrRequestBody(publicKey, verifyKey) {
  return {
    public_key: Buffer.from(publicKey).toString('hex'),
    verify_key: Buffer.from(verifyKey).toString('hex'),
    app_version: '38',
    time: String(Date.now()),
  };
}

export function rsaKeyPair() {
  return crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048,
    publicExponent: 0x10001,
    publicKeyEncoding: { type: 'spki', format: 'pem' },
    privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
  });
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

/** Plays the desktop: pairs through the service and talks over the relay. */
export class FakeDesktop {
  constructor(sb) {
    this.sb = sb;
    this.box = nacl.box.keyPair();
    this.sign = nacl.sign.keyPair();
    this.rsa = rsaKeyPair(); // made up front so that requests right after each other are quick
    this.inbox = [];
    this.waiters = [];
  }

  async requestQr() {
    const res = await httpsJson(`${this.sb.addresses.pairingUrl}/get_qr`, {
      body: qrRequestBody(this.box.publicKey, this.sign.publicKey),
      ca: fs.readFileSync(this.sb.addresses.caFile),
    });
    if (res.status !== 200) throw new Error(`get_qr answered ${res.status}`);
    this.qr = res.json;
    return res.json;
  }

  async poll() {
    return httpsJson(`${this.sb.addresses.pairingUrl}/query_aux`, {
      body: { rsa_public_key: Buffer.from(this.rsa.publicKey, 'utf8').toString('base64') },
      headers: { Authorization: `Token ${this.qr.access_token}` },
      ca: fs.readFileSync(this.sb.addresses.caFile),
    });
  }

  /** get_qr, scan through the control interface, poll until ready. */
  async pair() {
    await this.requestQr();
    const first = await this.poll();
    if (first.json.ready !== false) throw new Error('ready before the scan');
    await control(this.sb, '/scan', {});
    const res = await this.poll();
    if (!res.json.ready) throw new Error('not ready after the scan');
    this.answer = res.json;
    this.chainPem = Buffer.from(res.json.client_certificate, 'base64').toString('utf8');
    this.auxTopic = res.json.aux_topic;
    if (res.json.device_certificate) {
      const dev = parsePacket(Buffer.from(res.json.device_certificate, 'base64'));
      this.userTopic = `PRV/${dev.attributes.get('t').toString('utf8')}`;
      this.peerKey = dev.attributes.get('E');
      this.key = boxKey(this.box.secretKey, this.peerKey);
    } else {
      this.userTopic = res.json.user_topic;
      this.key = null;
    }
    this.clientId = Buffer.from(this.sign.publicKey).toString('hex').slice(0, 22);
    return res.json;
  }

  /** Connects as the client does: MQTT 3.1, TLS with the pairing's chain as both identity and trust. */
  connect({ subscribe = true } = {}) {
    const server = this.answer.mqtt_servers[0];
    return new Promise((resolve, reject) => {
      const client = mqtt.connect({
        host: server.host,
        port: server.port,
        protocol: 'mqtts',
        protocolId: 'MQIsdp',
        protocolVersion: 3,
        clientId: this.clientId,
        clean: true,
        keepalive: 30,
        reconnectPeriod: 0,
        connectTimeout: 5000,
        key: this.rsa.privateKey,
        cert: this.chainPem,
        ca: this.chainPem,
      });
      this.client = client;
      client.on('message', (topic, payload) => this._onMessage(topic, payload));
      client.once('error', reject);
      client.once('connect', () => {
        if (!subscribe) return resolve(client);
        client.subscribe(this.auxTopic, { qos: 2 }, (err, granted) => (err ? reject(err) : resolve(granted)));
      });
    });
  }

  _onMessage(topic, payload) {
    let packet;
    try {
      const { type, message } = openFromPhone(payload, this.key);
      const name = PHONE_TYPE_MESSAGE[type];
      packet = { topic, raw: payload, type, name, message: decode(name, message) };
    } catch (e) {
      packet = { topic, raw: payload, error: e.message };
    }
    this.inbox.push(packet);
    for (const w of [...this.waiters]) w();
  }

  send(type, name, value) {
    const payload = sealFromDesktop(type, encode(name, value), this.key);
    this.client.publish(this.userTopic, payload, { qos: 0 });
    return payload;
  }

  /** Waits for the first packet after `from` (inbox index) that matches. */
  next(match = () => true, { timeoutMs = 3000, from = this.mark ?? 0 } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.inbox.length; i++) {
          const p = this.inbox[i];
          if (!p.error && match(p)) {
            done();
            this.mark = i + 1;
            resolve(p);
            return true;
          }
        }
        return false;
      };
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error('no matching packet from the phone'));
      }, timeoutMs);
      if (check()) return;
      this.waiters.push(check);
    });
  }

  /** Sends and waits for the first answer of the given type sent after it. */
  async ask(type, name, value, answerType, match = () => true, opts) {
    const from = this.inbox.length;
    this.send(type, name, value);
    return this.next((p) => p.type === answerType && match(p), { ...opts, from });
  }

  /** Resolves true when nothing matching arrives within ms. */
  async quiet(ms, match = () => true) {
    const from = this.inbox.length;
    await sleep(ms);
    return !this.inbox.slice(from).some((p) => match(p));
  }

  close() {
    return new Promise((r) => (this.client ? this.client.end(true, {}, r) : r()));
  }
}
