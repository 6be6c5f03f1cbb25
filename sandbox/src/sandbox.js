// Starts and stops the whole sandbox: certificates, relay, object store,
// pairing service, simulated phone and control interface.
import fs from 'node:fs';
import path from 'node:path';
import mqtt from 'mqtt';
import nacl from 'tweetnacl';
import { Broker } from './broker.js';
import { ensureCertificates } from './certs.js';
import { LinkRelay, checkConditions } from './conditions.js';
import { Control } from './control.js';
import { buildDataset } from './dataset.js';
import { ObjectStore } from './objectstore.js';
import { PairingService } from './pairing.js';
import { makePipe } from './hostile.js';
import { datasetPictures } from './pictures.js';
import { Phone } from './phone.js';

export const DEFAULT_PAIRING_OPTIONS = {
  unsealed: false,
  updateRequired: false,
  updateAvailable: false,
  scanDelayMs: 3000, // negative: the phone scans only when told to
};

function loadPhoneKeys(stateDir) {
  const file = path.join(stateDir, 'phone-keys.json');
  if (fs.existsSync(file)) {
    const j = JSON.parse(fs.readFileSync(file, 'utf8'));
    return { publicKey: Buffer.from(j.publicKey, 'hex'), secretKey: Buffer.from(j.secretKey, 'hex') };
  }
  const kp = nacl.box.keyPair();
  const keys = { publicKey: Buffer.from(kp.publicKey), secretKey: Buffer.from(kp.secretKey) };
  fs.writeFileSync(file, JSON.stringify({ publicKey: keys.publicKey.toString('hex'), secretKey: keys.secretKey.toString('hex') }), { mode: 0o600 });
  return keys;
}

export const LINK_TARGETS = ['broker', 'objectStore'];

export class Sandbox {
  /**
   * ports: broker and objectStore name the ports the desktop is told (those of
   * the conditions relays); pairing and control their own. link: conditions
   * both relays start with.
   */
  constructor({ stateDir, ports = {}, pairing = {}, phone = {}, link = {}, seed = 4242, dataset = 'default', baseTime, log } = {}) {
    if (!stateDir) throw new Error('a state folder is needed');
    this.stateDir = path.resolve(stateDir);
    this.ports = ports;
    this.linkConditions = checkConditions(link);
    this.options = { ...DEFAULT_PAIRING_OPTIONS, ...pairing };
    this.phoneConfig = phone;
    this.seed = seed;
    this.dataset = dataset;
    this.baseTime = baseTime;
    this.log = log || (() => {});
    this.started = [];
  }

  async start() {
    try {
      await this._start();
    } catch (e) {
      await this.stop();
      throw e;
    }
    return this.addresses;
  }

  async _start() {
    fs.mkdirSync(this.stateDir, { recursive: true });
    this.certs = ensureCertificates(this.stateDir);
    this.phoneKeys = loadPhoneKeys(this.stateDir);

    this.broker = new Broker({ stateDir: this.stateDir, certs: this.certs, log: this.log });
    this.started.push(this.broker);
    await this.broker.start();

    this.objectStore = new ObjectStore({ stateDir: this.stateDir, certs: this.certs, log: this.log });
    this.started.push(this.objectStore);
    await this.objectStore.start(0);

    // What the desktop is told goes through the conditions relays; the phone
    // and the sandbox's own clients connect directly.
    this.links = {
      broker: new LinkRelay({ name: 'broker', targetPort: this.broker.port, port: this.ports.broker || 0, log: this.log }),
      objectStore: new LinkRelay({ name: 'objectStore', targetPort: this.objectStore.port, port: this.ports.objectStore || 0, log: this.log }),
    };
    this.started.push(...Object.values(this.links));
    await Promise.all(Object.values(this.links).map((link) => link.start()));

    this.pairing = new PairingService({
      certs: this.certs,
      options: this.options,
      broker: { host: '127.0.0.1', port: this.links.broker.port },
      phoneKeys: this.phoneKeys,
      log: this.log,
    });
    this.started.push(this.pairing);
    await this.pairing.start(this.ports.pairing || 0);

    // Pictures are fetched by the desktop, so their addresses are those of the
    // object store's conditions relay.
    const dataset = buildDataset({
      seed: this.seed,
      baseTime: this.baseTime ?? Date.now(),
      pictureBaseUrl: `https://127.0.0.1:${this.links.objectStore.port}/`,
      dataset: this.dataset,
      pipePath: makePipe(this.stateDir, this.log),
    });
    for (const [name, bytes] of datasetPictures(dataset)) this.objectStore.setPicture(name, bytes);

    this.phone = new Phone({
      certs: this.certs,
      broker: { host: '127.0.0.1', port: this.broker.port },
      objectStoreUrl: this.objectStore.url,
      keys: this.phoneKeys,
      options: this.options,
      config: this.phoneConfig,
      dataset,
      seed: this.seed,
      log: this.log,
    });
    this.started.push(this.phone);
    this.pairing.on('issued', (p) => this.phone.onQrIssued(p, this.pairing));
    await this.phone.start();

    this.control = new Control({ sandbox: this });
    this.started.push(this.control);
    await this.control.start(this.ports.control || 0);

    if (Object.keys(this.linkConditions).length) await this.setLink({ ...this.linkConditions });

    this.addresses = {
      pairingUrl: this.pairing.url,
      objectStoreUrl: `https://127.0.0.1:${this.links.objectStore.port}/`,
      brokerHost: '127.0.0.1',
      brokerPort: this.links.broker.port,
      controlUrl: this.control.url,
      caFile: this.certs.paths.caCert,
      brokerDirectPort: this.broker.port,
      objectStoreDirectUrl: this.objectStore.url,
    };
    fs.writeFileSync(path.join(this.stateDir, 'addresses.json'), `${JSON.stringify(this.addresses, null, 2)}\n`);
  }

  async stop() {
    const parts = this.started.reverse();
    this.started = [];
    for (const part of parts) {
      try {
        await part.stop();
      } catch (e) {
        this.log(`stop: ${e.message}`);
      }
    }
  }

  /** The conditions relays a request names: "broker", "objectStore" or "all" (the default). */
  linksOf(target = 'all') {
    if (target === 'all') return Object.values(this.links);
    if (!LINK_TARGETS.includes(target)) throw new Error(`target must be "broker", "objectStore" or "all"`);
    return [this.links[target]];
  }

  linkState() {
    return Object.fromEntries(Object.entries(this.links).map(([name, link]) => [name, link.state()]));
  }

  /** Sets the given link conditions on the target relay(s); resolves once they hold. */
  async setLink({ target, ...conditions } = {}) {
    const links = this.linksOf(target);
    checkConditions(conditions);
    await Promise.all(links.map((link) => link.set(conditions)));
    return this.linkState();
  }

  async clearLink() {
    await Promise.all(Object.values(this.links).map((link) => link.clear()));
    return this.linkState();
  }

  resetLink({ target } = {}) {
    return { reset: this.linksOf(target).reduce((n, link) => n + link.reset(), 0) };
  }

  setOptions(patch) {
    for (const [k, v] of Object.entries(patch)) {
      if (!(k in DEFAULT_PAIRING_OPTIONS)) throw new Error(`unknown pairing option ${k}`);
      if (typeof v !== typeof DEFAULT_PAIRING_OPTIONS[k]) throw new Error(`pairing option ${k} must be a ${typeof DEFAULT_PAIRING_OPTIONS[k]}`);
      this.options[k] = v;
    }
    return { ...this.options };
  }

  /**
   * Cuts desktop relay connections. "takeover" connects once with the
   * desktop's own client identifier, which makes the broker close the
   * desktop's session and nothing else; "restart" stops and restarts the
   * broker, cutting every client (the phone reconnects by itself).
   */
  async dropDesktop({ mode = 'takeover', pairing, downMs = 0 } = {}) {
    if (mode === 'restart') {
      const back = this.phone.nextOnline(10_000 + downMs);
      await this.broker.restart(downMs);
      await back;
      return { mode, dropped: 'all' };
    }
    if (mode !== 'takeover') throw new Error('mode must be "takeover" or "restart"');
    const targets = this.pairing.list().filter((p) => (pairing ? p.id === pairing : p.answeredAt));
    if (!targets.length) throw new Error(pairing ? `no pairing ${pairing}` : 'no desktop has paired yet');
    for (const p of targets) await this._takeOver(p.clientId);
    return { mode, dropped: targets.map((p) => p.id) };
  }

  _takeOver(clientId) {
    return new Promise((resolve, reject) => {
      const c = mqtt.connect({
        host: '127.0.0.1',
        port: this.broker.port,
        protocol: 'mqtts',
        clientId,
        clean: true,
        reconnectPeriod: 0,
        connectTimeout: 5000,
        cert: this.certs.phone.cert,
        key: this.certs.phone.key,
        ca: this.certs.caPem,
      });
      c.once('connect', () => c.end(true, {}, () => resolve()));
      c.once('error', (e) => {
        c.end(true);
        reject(e);
      });
    });
  }
}
