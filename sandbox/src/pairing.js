// The pairing service (HTTPS, JSON): POST /get_qr hands out a QR payload and
// an access token; POST /query_aux answers "not ready" until the phone has
// scanned that QR payload, then the relay credentials: a client certificate
// issued for the posted RSA key, the topics, the broker address and, for
// sealed traffic, the phone's device certificate.
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';
import https from 'node:https';
import nacl from 'tweetnacl';
import { AUX_PREFIX, USER_PREFIX } from './broker.js';
import { buildPacket, parsePacket, KIND_QR, KIND_DEVICE } from './certpacket.js';
import { listen, closeServer } from './net.js';

const MAX_BODY = 64 * 1024;
const HEX64 = /^[0-9a-fA-F]{64}$/;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        return reject(new HttpError(400, 'request body is not JSON'));
      }
      if (!body || typeof body !== 'object' || Array.isArray(body)) {
        return reject(new HttpError(400, 'request body is not a JSON object'));
      }
      resolve(body);
    });
    req.on('error', reject);
  });
}

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function requireString(body, key, test, what) {
  const v = body[key];
  if (typeof v !== 'string' || !test(v)) throw new HttpError(400, `"${key}" must be ${what}`);
  return v;
}

export class PairingService extends EventEmitter {
  /**
   * options: the shared, switchable options object ({ unsealed, updateRequired,
   * updateAvailable }); broker: { host, port } as given to desktops.
   */
  constructor({ certs, options, broker, phoneKeys, log = () => {} }) {
    super();
    this.certs = certs;
    this.options = options;
    this.broker = broker;
    this.phoneKeys = phoneKeys;
    this.log = log;
    this.byToken = new Map();
    this.byId = new Map();
    this.signing = nacl.sign.keyPair();
    this.server = null;
    this.port = 0;
  }

  async start(port = 0) {
    this.server = https.createServer({ cert: this.certs.pairing.cert, key: this.certs.pairing.key }, (req, res) => {
      this._handle(req, res).catch((e) => {
        const status = e.status || 500;
        if (status === 500) this.log(`pairing: ${e.stack || e}`);
        if (!res.headersSent) send(res, status, { success: false, error: e.message });
      });
    });
    this.port = await listen(this.server, port);
    return this.port;
  }

  stop() {
    return closeServer(this.server);
  }

  get url() {
    return `https://127.0.0.1:${this.port}`;
  }

  async _handle(req, res) {
    const url = new URL(req.url, 'https://localhost');
    const route = `${req.method} ${url.pathname}`;
    if (route === 'POST /get_qr') return send(res, 200, this._getQr(await readJson(req)));
    if (route === 'POST /query_aux') {
      const pairing = this._authorize(req);
      return send(res, 200, this._queryAux(pairing, await readJson(req)));
    }
    if (url.pathname === '/get_qr' || url.pathname === '/query_aux') throw new HttpError(405, 'use POST');
    throw new HttpError(404, 'no such endpoint');
  }

  _getQr(body) {
    const publicKey = requireString(body, 'public_key', (v) => HEX64.test(v), 'a 32-byte key in hexadecimal');
    const verifyKey = requireString(body, 'verify_key', (v) => HEX64.test(v), 'a 32-byte key in hexadecimal');
    const appVersion = requireString(body, 'app_version', (v) => v.length > 0 && v.length <= 32, 'a version text');
    requireString(body, 'time', (v) => /^[0-9]{1,16}$/.test(v), 'milliseconds as decimal text');

    const id = `vx${crypto.randomBytes(10).toString('hex')}`;
    const token = crypto.randomBytes(32).toString('base64url');
    const qr = buildPacket({
      kind: KIND_QR,
      attributes: { i: id, E: Buffer.from(publicKey, 'hex'), V: Buffer.from(verifyKey, 'hex') },
      signingSecretKey: this.signing.secretKey,
    });
    const pairing = {
      id,
      token,
      desktopPublicKey: Buffer.from(publicKey, 'hex'),
      verifyKey: verifyKey.toLowerCase(),
      clientId: verifyKey.toLowerCase().slice(0, 22),
      appVersion,
      sealed: !this.options.unsealed,
      updateRequired: !!this.options.updateRequired,
      updateAvailable: !!this.options.updateAvailable,
      issuedAt: Date.now(),
      qr: qr.toString('base64'),
      scannedAt: 0,
      auxTopic: `${AUX_PREFIX}${id}`,
      userTopic: `${USER_PREFIX}${id}`,
      certificates: new Map(),
      polls: 0,
    };
    this.byToken.set(token, pairing);
    this.byId.set(id, pairing);
    this.newest = pairing;
    this.log(`pairing: QR issued for ${id} (${pairing.sealed ? 'sealed' : 'unsealed'})`);
    this.emit('issued', pairing);
    return {
      success: true,
      access_token: token,
      qr: pairing.qr,
      verify_key: Buffer.from(this.signing.publicKey).toString('hex'),
      update_available: pairing.updateAvailable,
      update_required: pairing.updateRequired,
    };
  }

  _authorize(req) {
    const header = req.headers.authorization || '';
    const m = /^Token (\S+)$/.exec(header);
    const pairing = m && this.byToken.get(m[1]);
    if (!pairing) throw new HttpError(401, 'unknown access token');
    return pairing;
  }

  _queryAux(pairing, body) {
    const b64 = requireString(body, 'rsa_public_key', (v) => v.length > 0, 'base64 of a PEM public key');
    const pem = Buffer.from(b64, 'base64').toString('utf8');
    let spki;
    try {
      const key = crypto.createPublicKey(pem);
      if (key.asymmetricKeyType !== 'rsa') throw new Error('not RSA');
      spki = key.export({ type: 'spki', format: 'der' }).toString('hex');
    } catch {
      throw new HttpError(400, '"rsa_public_key" is not an RSA public key in PEM form');
    }
    pairing.polls += 1;
    if (!pairing.scannedAt) return { success: true, ready: false };

    let certPem = pairing.certificates.get(spki);
    if (!certPem) {
      certPem = this.certs.ca.issueClientForKey(pairing.id, pem);
      pairing.certificates.set(spki, certPem);
      this.log(`pairing: client certificate issued for ${pairing.id}`);
    }
    const answer = {
      success: true,
      ready: true,
      client_certificate: Buffer.from(certPem + this.certs.caPem, 'utf8').toString('base64'),
      aux_topic: pairing.auxTopic,
      mqtt_servers: [{ host: this.broker.host, port: this.broker.port }],
    };
    if (pairing.sealed) {
      answer.device_certificate = buildPacket({
        kind: KIND_DEVICE,
        attributes: { t: pairing.userTopic.slice(USER_PREFIX.length), E: Buffer.from(this.phoneKeys.publicKey) },
        signingSecretKey: this.signing.secretKey,
      }).toString('base64');
    } else {
      answer.user_topic = pairing.userTopic;
    }
    if (!pairing.answeredAt) {
      pairing.answeredAt = Date.now();
      this.emit('answered', pairing);
    }
    return answer;
  }

  /**
   * The phone's side of a scan: reads the pairing identifier from the QR
   * payload and marks that pairing scanned. Returns the pairing.
   */
  scan(qrBase64) {
    const packet = parsePacket(Buffer.from(qrBase64, 'base64'));
    if (!packet.verify(this.signing.publicKey)) throw new Error('QR payload signature does not verify');
    const id = packet.attributes.get('i')?.toString('utf8');
    const pairing = id && this.byId.get(id);
    if (!pairing) throw new Error('QR payload names no known pairing');
    if (!pairing.scannedAt) {
      pairing.scannedAt = Date.now();
      this.log(`pairing: ${id} scanned`);
      this.emit('scanned', pairing);
    }
    return pairing;
  }

  list() {
    return [...this.byId.values()].map((p) => ({
      id: p.id,
      clientId: p.clientId,
      sealed: p.sealed,
      updateRequired: p.updateRequired,
      updateAvailable: p.updateAvailable,
      issuedAt: p.issuedAt,
      scannedAt: p.scannedAt || null,
      answeredAt: p.answeredAt || null,
      polls: p.polls,
      auxTopic: p.auxTopic,
      userTopic: p.userTopic,
    }));
  }
}
