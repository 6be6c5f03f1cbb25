// The object store: a tus 1.0.0 server (with creation) at the root of an HTTPS
// server that only talks to holders of a sandbox client certificate. GET of
// the root followed by an object address serves the stored bytes, or one range
// of them ("Range: bytes=FIRST-" or "bytes=FIRST-LAST") with 206. Every request
// is noted (method, object, offset and range headers) for tests to look at.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';
import { listen, closeServer } from './net.js';

/**
 * One range of a "Range: bytes=..." header for an object of `size` bytes:
 * undefined when there is no such header (or it is not one range of bytes,
 * which is then ignored as HTTP allows), null when the range cannot be served.
 */
export function parseRange(header, size) {
  if (typeof header !== 'string') return undefined;
  const m = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header);
  if (!m || (m[1] === '' && m[2] === '')) return undefined;
  let start;
  let end;
  if (m[1] === '') {
    // The last N bytes.
    const n = Number(m[2]);
    if (n === 0) return null;
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || end < start) return null;
  return { start, end };
}

/** A header's value among writeHead's headers: an object, pairs or a flat list of names and values. */
function headerValue(headers, name) {
  if (!headers || typeof headers !== 'object') return undefined;
  if (Array.isArray(headers)) {
    if (headers.every((h) => Array.isArray(h))) return headers.find(([k]) => String(k).toLowerCase() === name)?.[1];
    for (let i = 0; i + 1 < headers.length; i += 2) if (String(headers[i]).toLowerCase() === name) return headers[i + 1];
    return undefined;
  }
  const key = Object.keys(headers).find((k) => k.toLowerCase() === name);
  return key === undefined ? undefined : headers[key];
}

export class ObjectStore {
  constructor({ stateDir, certs, maxSize = 200 * 1024 * 1024, log = () => {} }) {
    this.dir = path.join(stateDir, 'objects');
    this.certs = certs;
    this.maxSize = maxSize;
    this.log = log;
    this.requests = [];
    this.pictures = new Map();
  }

  /** Serves `bytes` at GET /pictures/<path> (a PNG, or whatever a test wants refused). */
  setPicture(path, bytes) {
    this.pictures.set(path, bytes);
  }

  /** Notes a request, and once answered its status and offset: what tests ask of the store's traffic. */
  _note(req, res) {
    const { pathname } = new URL(req.url, 'https://store');
    const note = {
      method: req.method,
      path: pathname,
      ...(req.headers['upload-offset'] !== undefined ? { uploadOffset: Number(req.headers['upload-offset']) } : {}),
      ...(req.headers.range !== undefined ? { range: String(req.headers.range) } : {}),
    };
    this.requests.push(note);
    if (this.requests.length > 10_000) this.requests.splice(0, this.requests.length - 10_000);
    // The tus server hands its headers to writeHead: they are read there.
    const writeHead = res.writeHead;
    res.writeHead = function (...args) {
      const offset = headerValue(args.at(-1), 'upload-offset') ?? res.getHeader('upload-offset');
      if (offset !== undefined) note.answeredOffset = Number(offset);
      return writeHead.apply(this, args);
    };
    res.on('finish', () => {
      note.status = res.statusCode;
    });
  }

  async start(port = 0) {
    fs.mkdirSync(this.dir, { recursive: true });
    this.store = new FileStore({ directory: this.dir });
    this.tus = new Server({
      path: '/',
      datastore: this.store,
      maxSize: this.maxSize,
      generateUrl: (req, { host, id }) => `https://${host}/${id}`,
    });
    this.tus.on('POST_FINISH', (req, res, upload) => this.log(`objectstore: stored ${upload.id} (${upload.size} bytes)`));
    this.server = https.createServer(
      {
        cert: this.certs.store.cert,
        key: this.certs.store.key,
        ca: this.certs.caPem,
        requestCert: true,
        rejectUnauthorized: true,
      },
      (req, res) => this._handle(req, res),
    );
    this.port = await listen(this.server, port);
    return this.port;
  }

  _handle(req, res) {
    this._note(req, res);
    const { pathname } = new URL(req.url, 'https://store');
    if (pathname.startsWith('/pictures/')) {
      this._servePicture(pathname.slice('/pictures/'.length), req, res);
      return;
    }
    const id = req.method === 'GET' ? /^\/([A-Za-z0-9_-]+)$/.exec(new URL(req.url, 'https://store').pathname)?.[1] : undefined;
    if (!id) {
      this.tus.handle(req, res);
      return;
    }
    this._serve(id, req, res).catch(() => res.destroy());
  }

  /**
   * Serves a finished object as a plain Node stream, with the headers the tus
   * server would send. Its own GET hands a web stream to the response, and a
   * download cut off as that stream ends throws where nothing can catch it.
   */
  async _serve(id, req, res) {
    const upload = await this.store.getUpload(id).catch(() => null);
    if (!upload || upload.offset !== upload.size) {
      this.tus.handle(req, res); // answers 404
      return;
    }
    const { contentType, contentDisposition } = this.tus.handlers.GET.filterContentType(upload);
    const headers = { 'Content-Type': contentType, 'Content-Disposition': contentDisposition, 'Accept-Ranges': 'bytes' };
    const range = parseRange(req.headers.range, upload.size);
    if (range === null) {
      res.writeHead(416, { 'Content-Range': `bytes */${upload.size}`, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (range) {
      res.writeHead(206, { ...headers, 'Content-Length': range.end - range.start + 1, 'Content-Range': `bytes ${range.start}-${range.end}/${upload.size}` });
    } else {
      res.writeHead(200, { ...headers, 'Content-Length': upload.offset });
    }
    const stream = range ? fs.createReadStream(this.store.resolve(id), { start: range.start, end: range.end }) : this.store.read(id);
    stream.on('error', () => res.destroy());
    res.on('close', () => stream.destroy());
    stream.pipe(res);
  }

  _servePicture(name, req, res) {
    const bytes = req.method === 'GET' ? this.pictures.get(name) : undefined;
    if (!bytes) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': bytes.length });
    res.end(bytes);
  }

  get url() {
    return `https://127.0.0.1:${this.port}/`;
  }

  stop() {
    return closeServer(this.server);
  }
}
