// The control interface: loopback HTTP with JSON, for tests and the demo.
import http from 'node:http';
import { checkConditions } from './conditions.js';
import { listen, closeServer } from './net.js';
import { comeBack, goAway } from './presence.js';

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8').trim();
      if (!text) return resolve({});
      try {
        const v = JSON.parse(text);
        if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error();
        resolve(v);
      } catch {
        reject(new HttpError(400, 'body must be a JSON object'));
      }
    });
    req.on('error', reject);
  });
}

export const ENDPOINTS = [
  'GET  /state',
  'GET  /sent?since=SEQ&wait=MS&type=N',
  'POST /sent/clear',
  'GET  /files',
  'GET  /conversations',
  'GET  /conversations/ID',
  'POST /message {conversationID, text, senderName?, isReceived?, quoteGlobalID?}',
  'POST /file {conversationID, fileName, contentBase64 | size, fileType?, caption?, senderName?, thumbnailBase64?}',
  'POST /scan {pairing?}',
  'POST /phone/silent',
  'POST /phone/late {ms?}',
  'POST /phone/no-echo',
  'POST /phone/resume',
  'POST /phone/replay',
  'POST /phone/away',
  'POST /phone/back',
  'GET|POST /phone/config {...settings}',
  'POST /drop {mode?: "takeover"|"restart", pairing?, downMs?}',
  'GET|POST /options {unsealed?, updateRequired?, updateAvailable?, scanDelayMs?}',
  'GET  /link',
  'POST /link {target?: "broker"|"objectStore"|"all", holdConnectMs?, latencyMs?, bandwidthBytesPerS?, mode?: "normal"|"blackhole"|"down"}',
  'POST /link/reset {target?}',
  'POST /link/clear',
  'GET  /store/requests',
  'POST /store/requests/clear',
  'POST /broker/freeze',
  'POST /broker/thaw',
];

export class Control {
  constructor({ sandbox }) {
    this.sb = sandbox;
    this.waiters = new Set();
  }

  async start(port = 0) {
    this.server = http.createServer((req, res) => {
      this._route(req, res)
        .then((body) => this._send(res, 200, body))
        .catch((e) => this._send(res, e.status || 500, { error: e.message }));
    });
    this.port = await listen(this.server, port);
    return this.port;
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop() {
    for (const w of this.waiters) w();
    await closeServer(this.server);
  }

  _send(res, status, body) {
    const text = JSON.stringify(body ?? {});
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  _sent(url) {
    const since = Number(url.searchParams.get('since') || 0);
    const type = url.searchParams.get('type');
    return this.sb.phone.received.filter((p) => p.seq > since && (type === null || p.type === Number(type)));
  }

  async _waitSent(url) {
    const wait = Math.min(Number(url.searchParams.get('wait') || 0), 60_000);
    let packets = this._sent(url);
    if (packets.length || !wait) return packets;
    await new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.sb.phone.off('received', onPacket);
        this.waiters.delete(done);
        resolve();
      };
      const onPacket = () => {
        if (this._sent(url).length) done();
      };
      const timer = setTimeout(done, wait);
      this.sb.phone.on('received', onPacket);
      this.waiters.add(done);
    });
    packets = this._sent(url);
    return packets;
  }

  async _route(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const p = url.pathname.replace(/\/+$/, '') || '/';
    const m = req.method;
    const sb = this.sb;
    const phone = sb.phone;
    const body = m === 'POST' ? await readJson(req) : {};

    if (m === 'GET' && p === '/') return { endpoints: ENDPOINTS };
    if (m === 'GET' && p === '/state') {
      return {
        addresses: sb.addresses,
        options: sb.options,
        phone: phone.config,
        pairings: sb.pairing.list(),
        desktops: [...phone.desktops.values()].map((d) => ({ id: d.id, clientId: d.clientId, userTopic: d.userTopic, auxTopic: d.auxTopic, sealed: d.sealed })),
        sent: phone.received.length,
        fileChecks: phone.fileChecks.length,
      };
    }
    if (m === 'GET' && p === '/sent') return { packets: await this._waitSent(url) };
    if (m === 'POST' && p === '/sent/clear') {
      phone.received.length = 0;
      return { ok: true };
    }
    if (m === 'GET' && p === '/files') return { files: phone.fileChecks };
    if (m === 'GET' && p === '/conversations') return { conversations: phone.summary() };
    if (m === 'GET' && p.startsWith('/conversations/')) {
      try {
        return { messages: phone.messagesOf(decodeURIComponent(p.slice('/conversations/'.length))) };
      } catch (e) {
        throw new HttpError(404, e.message);
      }
    }
    if (m === 'POST' && p === '/message') {
      if (typeof body.conversationID !== 'string') throw new HttpError(400, 'conversationID is required');
      try {
        return phone.receive(body);
      } catch (e) {
        throw new HttpError(404, e.message);
      }
    }
    if (m === 'POST' && p === '/file') {
      if (typeof body.conversationID !== 'string' || typeof body.fileName !== 'string') {
        throw new HttpError(400, 'conversationID and fileName are required');
      }
      let content;
      if (typeof body.contentBase64 === 'string') content = Buffer.from(body.contentBase64, 'base64');
      else if (Number.isInteger(body.size) && body.size >= 0 && body.size <= 200 * 1024 * 1024) {
        content = Buffer.alloc(body.size);
        for (let i = 0; i < content.length; i++) content[i] = (i * 31 + 7) & 0xff;
      } else throw new HttpError(400, 'contentBase64 or size is required');
      return phone.sendFile({
        conversationID: body.conversationID,
        fileName: body.fileName,
        fileType: Number.isInteger(body.fileType) ? body.fileType : 4,
        content,
        caption: body.caption,
        senderName: body.senderName,
        isReceived: body.isReceived !== false,
        thumbnail: body.thumbnailBase64 ? Buffer.from(body.thumbnailBase64, 'base64') : undefined,
      });
    }
    if (m === 'POST' && p === '/scan') {
      const target = body.pairing ? sb.pairing.byId.get(body.pairing) : undefined;
      if (body.pairing && !target) throw new HttpError(404, `no pairing ${body.pairing}`);
      try {
        const scanned = phone.scan(sb.pairing, target);
        return { scanned: scanned.id };
      } catch (e) {
        throw new HttpError(409, e.message);
      }
    }
    if (m === 'POST' && p === '/phone/silent') return phone.setConfig({ silent: true });
    if (m === 'POST' && p === '/phone/late') {
      return phone.setConfig({ late: true, ...(Number.isFinite(body.ms) ? { lateMs: body.ms } : {}) });
    }
    if (m === 'POST' && p === '/phone/no-echo') return phone.setConfig({ echo: false });
    if (m === 'POST' && p === '/phone/replay') return phone.replayLast();
    if (m === 'POST' && p === '/phone/resume') return phone.setConfig({ silent: false, late: false, echo: true });
    if (m === 'POST' && p === '/phone/away') return goAway(phone);
    if (m === 'POST' && p === '/phone/back') {
      try {
        return await comeBack(phone);
      } catch (e) {
        throw new HttpError(409, e.message);
      }
    }
    if (p === '/phone/config' && (m === 'GET' || m === 'POST')) {
      if (m === 'GET') return phone.config;
      try {
        return phone.setConfig(body);
      } catch (e) {
        throw new HttpError(400, e.message);
      }
    }
    if (m === 'POST' && p === '/drop') {
      try {
        return await sb.dropDesktop(body);
      } catch (e) {
        throw new HttpError(409, e.message);
      }
    }
    if (p === '/options' && (m === 'GET' || m === 'POST')) {
      if (m === 'GET') return sb.options;
      try {
        return sb.setOptions(body);
      } catch (e) {
        throw new HttpError(400, e.message);
      }
    }
    if (m === 'GET' && p === '/link') return sb.linkState();
    if (m === 'POST' && p === '/link') {
      const { target, ...conditions } = body;
      try {
        sb.linksOf(target);
        checkConditions(conditions);
      } catch (e) {
        throw new HttpError(400, e.message);
      }
      return sb.setLink(body);
    }
    if (m === 'POST' && p === '/link/reset') {
      try {
        return sb.resetLink(body);
      } catch (e) {
        throw new HttpError(400, e.message);
      }
    }
    if (m === 'POST' && p === '/link/clear') return sb.clearLink();
    if (m === 'GET' && p === '/store/requests') return { requests: sb.objectStore.requests };
    if (m === 'POST' && p === '/store/requests/clear') {
      sb.objectStore.requests.length = 0;
      return { ok: true };
    }
    if (m === 'POST' && p === '/broker/freeze') {
      try {
        return { frozen: await sb.broker.freeze() };
      } catch (e) {
        throw new HttpError(409, e.message);
      }
    }
    if (m === 'POST' && p === '/broker/thaw') return { frozen: sb.broker.thaw() };
    throw new HttpError(404, 'no such endpoint (GET / lists them)');
  }
}
