// The object store: a tus 1.0.0 server (with creation) at the root of an HTTPS
// server that only talks to holders of a sandbox client certificate. GET of
// the root followed by an object address serves the stored bytes.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';
import { listen, closeServer } from './net.js';

export class ObjectStore {
  constructor({ stateDir, certs, maxSize = 200 * 1024 * 1024, log = () => {} }) {
    this.dir = path.join(stateDir, 'objects');
    this.certs = certs;
    this.maxSize = maxSize;
    this.log = log;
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
    res.writeHead(200, { 'Content-Length': upload.offset, 'Content-Type': contentType, 'Content-Disposition': contentDisposition });
    const stream = this.store.read(id);
    stream.on('error', () => res.destroy());
    res.on('close', () => stream.destroy());
    stream.pipe(res);
  }

  get url() {
    return `https://127.0.0.1:${this.port}/`;
  }

  stop() {
    return closeServer(this.server);
  }
}
