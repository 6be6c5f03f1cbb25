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
    this.tus = new Server({
      path: '/',
      datastore: new FileStore({ directory: this.dir }),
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
      (req, res) => this.tus.handle(req, res),
    );
    this.port = await listen(this.server, port);
    return this.port;
  }

  get url() {
    return `https://127.0.0.1:${this.port}/`;
  }

  stop() {
    return closeServer(this.server);
  }
}
