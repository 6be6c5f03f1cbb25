// The simulated phone: owns the data set, talks to every paired desktop over
// the relay (publishing on the desktop's aux topic, reading its user topic)
// and answers each request the way the messenger on a phone does.
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';
import mqtt from 'mqtt';
import { PHONE_IDENTITY } from './certs.js';
import { buildDataset, contactConversationId, rng, STATUS_SENT, STATUS_DELIVERED, STATUS_READ } from './dataset.js';
import { boxKey, openFromDesktop, sealFromPhone } from './envelope.js';
import { salsa20Xor } from './salsa20.js';
import { ACTION, DESKTOP_TYPE_MESSAGE, FROM_DESKTOP, FROM_PHONE, PHONE_TYPE_MESSAGE, decode, encode, num, toJson } from './schema.js';
import { holdWhileAway } from './presence.js';
import { httpsGet, objectAddress, tusUpload } from './tusclient.js';

export const DEFAULT_PHONE_CONFIG = {
  echo: true, // confirm the desktop's messages by sending them back
  echoDelayMs: 400, // from receipt to the echo
  statusStepMs: 2500, // between the echo and status 10, 8 and 9
  silent: false, // answer nothing at all
  late: false, // delay every packet by lateMs
  lateMs: 8000,
  incomingEveryMs: 45_000, // a contact or group writes now and then; 0 turns it off
  pageSize: 20, // messages per message list
  recentCount: 15, // messages per conversation in the initial data
};

const RETRACTED_TEXT = 'This message was retracted';
const INCOMING_LINES = [
  'Are you free later?', 'Just landed ✈️', 'Can you check your mail?', 'See you at 7',
  'Did you get my last message?', 'Here is the number: +44 20 7946 0018', 'https://news.example.com/today is worth a read',
  'Thanks!', 'Haha 😂', 'Coffee tomorrow?',
];

function uuid() {
  return crypto.randomUUID();
}
function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest();
}

export class Phone extends EventEmitter {
  constructor({ certs, broker, objectStoreUrl, keys, options, config = {}, dataset, seed = 4242, log = () => {} }) {
    super();
    this.certs = certs;
    this.broker = broker; // { host, port }
    this.objectStoreUrl = objectStoreUrl;
    this.keys = keys; // Curve25519 { publicKey, secretKey }
    this.options = options; // shared pairing options (scanDelayMs)
    this.config = { ...DEFAULT_PHONE_CONFIG, ...config };
    this.data = dataset || buildDataset({ seed });
    this.random = rng(seed ^ 0x5a5a);
    this.log = log;
    this.desktops = new Map(); // user topic -> desktop
    this.received = []; // every packet a desktop published, decoded, in order
    this.fileChecks = []; // results of fetching the desktop's files
    this.timers = new Set();
    this.seq = 0;
    this.tls = { cert: certs.phone.cert, key: certs.phone.key, ca: certs.caPem };
    this.pendingScan = null;
    this.away = null; // see presence.js
  }

  // ---- life cycle -------------------------------------------------------

  async start() {
    for (const file of this.data.files) await this._uploadFile(file);
    await this._connect();
    this._scheduleIncoming();
  }

  async stop() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    clearInterval(this.incomingTimer);
    if (this.client && !this.away) await new Promise((r) => this.client.end(true, {}, r));
  }

  _later(ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      try {
        fn();
      } catch (e) {
        this.log(`phone: ${e.stack || e}`);
      }
    }, Math.max(0, ms));
    this.timers.add(t);
    return t;
  }

  _connect() {
    return new Promise((resolve, reject) => {
      const client = mqtt.connect({
        host: this.broker.host,
        port: this.broker.port,
        protocol: 'mqtts',
        clientId: PHONE_IDENTITY,
        clean: true,
        keepalive: 30,
        reconnectPeriod: 300,
        connectTimeout: 5000,
        ...this.tls,
        rejectUnauthorized: true,
      });
      this.client = client;
      let first = true;
      client.on('connect', () => {
        client.subscribe('PRV/+', { qos: 1 }, (err) => {
          if (!err) this.emit('online');
          if (first) {
            first = false;
            if (err) reject(err);
            else resolve();
          }
        });
      });
      client.on('error', (e) => {
        if (first) {
          first = false;
          reject(e);
        } else {
          this.log(`phone: relay error ${e.message}`);
        }
      });
      client.on('message', (topic, payload) => this._onPacket(topic, payload));
    });
  }

  /** Resolves at the phone's next subscription on the relay (after a broker restart). */
  nextOnline(timeoutMs = 10_000) {
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => {
        this.off('online', on);
        reject(new Error('the phone did not come back onto the relay'));
      }, timeoutMs);
      const on = () => {
        clearTimeout(t);
        resolve();
      };
      this.once('online', on);
    });
  }

  // ---- pairing -----------------------------------------------------------

  /** Called for each QR code the pairing service issues. */
  onQrIssued(pairing, pairingService) {
    if (this.pendingScan) clearTimeout(this.pendingScan);
    this.timers.delete(this.pendingScan);
    this.pendingScan = null;
    const delay = this.options.scanDelayMs;
    if (pairing.updateRequired || delay === null || delay === undefined || delay < 0) return;
    this.pendingScan = this._later(delay, () => {
      this.pendingScan = null;
      if (pairingService.newest === pairing) this.scan(pairingService, pairing);
    });
  }

  /** Scans a pairing's QR code (the newest one when none is given). */
  scan(pairingService, pairing = pairingService.newest) {
    if (!pairing) throw new Error('no QR code has been issued yet');
    const scanned = pairingService.scan(pairing.qr);
    this.register(scanned);
    return scanned;
  }

  register(pairing) {
    this.desktops.set(pairing.userTopic, {
      id: pairing.id,
      clientId: pairing.clientId,
      userTopic: pairing.userTopic,
      auxTopic: pairing.auxTopic,
      sealed: pairing.sealed,
      key: pairing.sealed ? boxKey(this.keys.secretKey, pairing.desktopPublicKey) : null,
    });
  }

  // ---- sending -----------------------------------------------------------

  _send(desktop, type, name, value) {
    if (this.config.silent || holdWhileAway(this)) return;
    const payload = sealFromPhone(type, encode(name, value), desktop.key);
    desktop.lastPayload = payload; // what a replaying relay would play again
    const publish = () => this.client.publish(desktop.auxTopic, payload, { qos: 1 });
    if (this.config.late) this._later(this.config.lateMs, publish);
    else publish();
  }

  // Publishes the last packet sent to each desktop once more, byte for byte,
  // as a relay that replays traffic would.
  replayLast() {
    let replayed = 0;
    for (const d of this.desktops.values()) {
      if (!d.lastPayload) continue;
      this.client.publish(d.auxTopic, d.lastPayload, { qos: 1 });
      replayed++;
    }
    return { replayed };
  }

  _broadcast(type, name, value) {
    for (const d of this.desktops.values()) this._send(d, type, name, value);
  }

  // ---- views of the data set -------------------------------------------

  conversation(id) {
    return this.data.conversations.get(id);
  }

  _contactByPin(vxPin) {
    return this.data.contacts.find((c) => String(c.vxPin) === String(vxPin));
  }

  _ensureContactConversation(contact) {
    const id = contactConversationId(contact.vxPin);
    let conv = this.data.conversations.get(id);
    if (!conv) {
      conv = { id, kind: 'contact', contact, name: contact.name, messages: [], isMute: false, unreadCount: 0, tombstones: new Set(), cleared: false };
      this.data.conversations.set(id, conv);
    }
    contact.hasConversation = true;
    return conv;
  }

  _fileData(file) {
    const fd = {
      mediaUrl: file.mediaUrl,
      fileChecksum: file.checksum,
      fileName: file.fileName,
      fileEncryptionKey: file.key,
      fileTotalSize: file.size,
      fileType: file.fileType,
      fileNonce: file.nonce,
    };
    if (file.thumbnail && file.thumbnail.length) fd.thumbnail = file.thumbnail;
    if (file.caption) fd.caption = file.caption;
    return fd;
  }

  _rich(conv, m, { recipients = false, quote = true } = {}) {
    const r = {
      text: m.text || '',
      globalID: m.globalID,
      uuid: m.uuid,
      status: m.status || 0,
      isGroupMessage: conv.kind === 'group',
      isReceived: !!m.isReceived,
      creationTime: m.creationTime,
    };
    if (m.senderName) r.senderName = m.senderName;
    if (m.type) r.type = m.type;
    if (m.isStatus) r.isStatus = true;
    if (m.deliveredOrReceivedTime) r.deliveredOrReceivedTime = m.deliveredOrReceivedTime;
    if (m.readTime) r.readTime = m.readTime;
    if (m.isFile && m.file) {
      r.isFile = true;
      r.fileData = this._fileData(m.file);
    }
    if (quote && m.quotedGlobalID) {
      const q = conv.messages.find((x) => x.globalID === m.quotedGlobalID);
      r.quotedMessage = q ? this._rich(conv, q, { quote: false }) : { globalID: m.quotedGlobalID };
    }
    if (recipients && m.recipients) r.groupRecipient = m.recipients.map((x) => ({ ...x }));
    return r;
  }

  _contactWire(contact, conv, messages) {
    const c = {
      vxPin: contact.vxPin,
      name: contact.name,
      profileUrl: contact.profileUrl,
      serverName: contact.serverName,
      orgName: contact.orgName,
      status: contact.status,
      isMute: conv ? conv.isMute : false,
      unreadCount: conv ? conv.unreadCount : 0,
      hasConversation: !!conv,
    };
    if (messages) c.richMessages = messages.map((m) => this._rich(conv, m));
    return c;
  }

  _groupWire(conv, { messages, participants = false } = {}) {
    const g = conv.group;
    const w = {
      id: g.id,
      name: g.name,
      description: g.description,
      groupID: g.groupID,
      isMute: conv.isMute,
      unreadCount: conv.unreadCount,
    };
    if (g.profileUrl) w.profileUrl = g.profileUrl;
    if (messages) w.richMessages = messages.map((m) => this._rich(conv, m));
    if (participants) {
      w.groupParticipant = g.participants.map((p) => ({
        id: p.id, name: p.name, vxPin: String(p.vxPin), inRoster: p.inRoster, profileUrl: p.profileUrl, isAdmin: p.isAdmin,
      }));
    }
    return w;
  }

  _recent(conv, count) {
    return conv.messages.slice(-count).reverse(); // newest first
  }

  _newMessageWire(conv, m, { recipients = false } = {}) {
    const w = {
      richMessage: this._rich(conv, m, { recipients }),
      conversationID: conv.id,
      isGroupMessage: conv.kind === 'group',
      unreadCount: conv.unreadCount,
    };
    if (conv.kind === 'group') w.group = { groupID: conv.group.groupID, name: conv.group.name };
    else w.contact = { vxPin: conv.contact.vxPin, name: conv.contact.name, profileUrl: conv.contact.profileUrl };
    return w;
  }

  _contactsList() {
    return {
      snapshotTime: Date.now(),
      from: 0,
      hasMore: false,
      contacts: this.data.contacts.map((c) => this._contactWire(c, this.conversation(contactConversationId(c.vxPin)))),
      groups: [...this.data.conversations.values()].filter((c) => c.kind === 'group').map((c) => this._groupWire(c)),
    };
  }

  // ---- receiving ---------------------------------------------------------

  _onPacket(topic, payload) {
    const desktop = this.desktops.get(topic);
    const entry = { seq: ++this.seq, at: Date.now(), topic, pairing: desktop?.id ?? null, sealed: desktop?.sealed ?? null, size: payload.length };
    this.received.push(entry);
    if (!desktop) {
      entry.error = 'packet on the topic of no scanned pairing';
      return this.emit('received', entry);
    }
    let type;
    let message;
    try {
      ({ type, message } = openFromDesktop(payload, desktop.key));
      entry.type = type;
      entry.name = DESKTOP_TYPE_MESSAGE[type] ?? null;
      if (!entry.name) throw new Error(`unknown packet type ${type}`);
      message = decode(entry.name, message);
      entry.message = toJson(entry.name, message);
    } catch (e) {
      entry.error = e.message;
      this.log(`phone: dropped a packet from ${desktop.id}: ${e.message}`);
      return this.emit('received', entry);
    }
    this.emit('received', entry);
    if (this.config.silent) return;
    try {
      this._handle(desktop, type, message, entry);
    } catch (e) {
      entry.error = e.message;
      this.log(`phone: could not answer ${entry.name}: ${e.message}`);
    }
  }

  _handle(desktop, type, msg, entry) {
    switch (type) {
      case FROM_DESKTOP.INITIAL_DATA_REQUEST: {
        const convs = [...this.data.conversations.values()];
        this._send(desktop, FROM_PHONE.INITIAL_DATA, 'InitialDataRespose', {
          requestID: msg.requestID || '',
          contacts: convs.filter((c) => c.kind === 'contact').map((c) => this._contactWire(c.contact, c, this._recent(c, this.config.recentCount))),
          groups: convs.filter((c) => c.kind === 'group').map((c) => this._groupWire(c, { messages: this._recent(c, this.config.recentCount) })),
        });
        return;
      }
      case FROM_DESKTOP.CONTACT_REQUEST:
        this._send(desktop, FROM_PHONE.CONTACTS_LIST, 'ContactsList', this._contactsList());
        return;
      case FROM_DESKTOP.MESSAGE_REQUEST:
        this._answerMessageRequest(desktop, msg);
        return;
      case FROM_DESKTOP.INTEGRITY:
        this._answerIntegrity(desktop, msg);
        return;
      case FROM_DESKTOP.NEW_MESSAGE:
        this._acceptMessage(desktop, msg, entry);
        return;
      case FROM_DESKTOP.ACTION:
        this._action(desktop, msg);
        return;
      default:
    }
  }

  _answerMessageRequest(desktop, req) {
    let conv;
    const answer = { snapshotTime: Date.now(), from: num(req.from), richMessages: [] };
    if (req.contact) {
      const contact = this._contactByPin(num(req.contact.vxPin));
      if (!contact) throw new Error(`no contact ${num(req.contact.vxPin)}`);
      conv = this.conversation(contactConversationId(contact.vxPin));
      answer.contact = { vxPin: contact.vxPin, name: contact.name, profileUrl: contact.profileUrl };
    } else if (req.group) {
      conv = this.conversation(req.group.groupID);
      if (!conv) throw new Error(`no group ${req.group.groupID}`);
      answer.group = { groupID: conv.group.groupID, name: conv.group.name };
    } else {
      throw new Error('message request names no conversation');
    }
    if (conv) {
      const from = req.from !== undefined && req.from !== null && num(req.from) > 0 ? num(req.from) : Infinity;
      const older = conv.messages.filter((m) => m.creationTime < from); // oldest first
      let start = Math.max(0, older.length - this.config.pageSize);
      if (req.till) {
        const at = older.findIndex((m) => m.uuid === req.till);
        if (at >= 0 && at < start) start = Math.max(0, at - 5); // reach it, with a little context above
      }
      answer.richMessages = older.slice(start).reverse().map((m) => this._rich(conv, m));
    }
    this._send(desktop, FROM_PHONE.MESSAGE_LIST, 'MessageList', answer);
  }

  _answerIntegrity(desktop, req) {
    const conv = this.conversation(req.conversationID);
    const answer = { conversationID: req.conversationID, messageDigests: [], richMessages: [] };
    if (!conv) {
      answer.isDeleted = true;
      this._send(desktop, FROM_PHONE.INTEGRITY, 'IntegrityData', answer);
      return;
    }
    const digests = req.messageDigests || [];
    if (conv.cleared && conv.messages.length === 0) {
      if (digests.length) answer.isCleared = true;
      this._send(desktop, FROM_PHONE.INTEGRITY, 'IntegrityData', answer);
      return;
    }
    const byId = new Map(conv.messages.map((m) => [m.globalID, m]));
    const held = new Set();
    let oldestHeld = Infinity;
    for (const d of digests) {
      held.add(d.globalID);
      const m = byId.get(d.globalID);
      if (m) {
        oldestHeld = Math.min(oldestHeld, m.creationTime);
        if ((d.status || 0) !== (m.status || 0)) {
          answer.messageDigests.push({ globalID: m.globalID, status: m.status || 0 });
          answer.richMessages.push(this._rich(conv, m));
        }
      } else if (conv.tombstones.has(d.globalID)) {
        answer.messageDigests.push({ globalID: d.globalID, status: -2, isDeleted: true });
      }
    }
    const missing = Number.isFinite(oldestHeld)
      ? conv.messages.filter((m) => m.creationTime >= oldestHeld && !held.has(m.globalID))
      : conv.messages.slice(-this.config.recentCount).filter((m) => !held.has(m.globalID));
    for (const m of missing) answer.richMessages.push(this._rich(conv, m));
    this._send(desktop, FROM_PHONE.INTEGRITY, 'IntegrityData', answer);
  }

  _acceptMessage(desktop, nm, entry) {
    const rm = nm.richMessage;
    if (!rm || !rm.globalID) throw new Error('message without globalID');
    let conv;
    if (nm.isGroupMessage || nm.group) {
      conv = this.conversation(nm.group?.groupID);
      if (!conv) throw new Error(`no group ${nm.group?.groupID}`);
    } else {
      const contact = nm.contact && this._contactByPin(num(nm.contact.vxPin));
      if (!contact) throw new Error(`no contact ${nm.contact ? num(nm.contact.vxPin) : '(none)'}`);
      conv = this._ensureContactConversation(contact);
    }
    if (!this.config.echo) {
      entry.note = 'not confirmed: echo is off';
      return;
    }
    const known = conv.messages.find((m) => m.globalID === rm.globalID);
    if (known) {
      // A repeated attempt: confirm again with the current state.
      this._later(this.config.echoDelayMs, () => this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', this._newMessageWire(conv, known)));
      return;
    }
    const m = {
      globalID: rm.globalID,
      uuid: uuid(),
      text: rm.text || '',
      creationTime: num(rm.creationTime) || Date.now(),
      isReceived: false,
      status: 0,
      type: 0,
      quotedGlobalID: rm.quotedMessage?.globalID || undefined,
    };
    if (conv.kind === 'group') {
      m.recipients = conv.group.participants.filter((p) => !p.self).map((p) => ({
        name: p.name, vxPin: String(p.vxPin), profileUrl: p.profileUrl, timeDelivered: 0, timeRead: 0,
      }));
    }
    if (rm.isFile && rm.fileData) {
      const fd = rm.fileData;
      m.isFile = true;
      m.file = {
        mediaUrl: fd.mediaUrl || '',
        fileName: fd.fileName || '',
        fileType: fd.fileType || 0,
        size: num(fd.fileTotalSize),
        checksum: Buffer.from(fd.fileChecksum || []),
        key: Buffer.from(fd.fileEncryptionKey || []),
        nonce: Buffer.from(fd.fileNonce || []),
        thumbnail: fd.thumbnail && fd.thumbnail.length ? Buffer.from(fd.thumbnail) : undefined,
        caption: fd.caption || undefined,
      };
      this._checkDesktopFile(conv, m).catch((e) => this.log(`phone: file check failed: ${e.message}`));
    }
    conv.messages.push(m);
    conv.messages.sort((a, b) => a.creationTime - b.creationTime);
    conv.cleared = false;
    this._runDelivery(conv, m);
  }

  /** Echo, then sent (10), delivered (8) and read (9), statusStepMs apart. */
  _runDelivery(conv, m) {
    const step = this.config.statusStepMs;
    const t0 = this.config.echoDelayMs;
    const push = () => {
      if (!conv.messages.includes(m)) return;
      this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', this._newMessageWire(conv, m));
    };
    this._later(t0, push);
    this._later(t0 + step, () => {
      m.status = STATUS_SENT;
      push();
    });
    this._later(t0 + 2 * step, () => {
      m.status = STATUS_DELIVERED;
      m.deliveredOrReceivedTime = Date.now();
      for (const r of m.recipients || []) r.timeDelivered = m.deliveredOrReceivedTime;
      push();
    });
    this._later(t0 + 3 * step, () => {
      m.status = STATUS_READ;
      m.readTime = Date.now();
      for (const r of m.recipients || []) r.timeRead = m.readTime;
      push();
    });
  }

  async _checkDesktopFile(conv, m) {
    const f = m.file;
    const result = {
      at: Date.now(),
      conversationID: conv.id,
      globalID: m.globalID,
      fileName: f.fileName,
      mediaUrl: f.mediaUrl,
      fileType: f.fileType,
      expectedSize: f.size,
    };
    try {
      if (!f.mediaUrl) throw new Error('descriptor without object address');
      if (f.key.length !== 32 || f.nonce.length !== 8) throw new Error('descriptor without a 32-byte key and an 8-byte nonce');
      const res = await httpsGet(new URL(f.mediaUrl, this.objectStoreUrl).toString(), { tls: this.tls });
      result.httpStatus = res.status;
      if (res.status !== 200) throw new Error(`object store answered ${res.status}`);
      const plain = salsa20Xor(res.body, f.key, f.nonce);
      result.size = plain.length;
      result.sha256 = sha256(plain).toString('hex');
      result.sizeOk = plain.length === f.size;
      result.checksumOk = result.sha256 === f.checksum.toString('hex');
      result.ok = result.sizeOk && result.checksumOk;
      f.content = plain;
    } catch (e) {
      result.ok = false;
      result.error = e.message;
    }
    this.fileChecks.push(result);
    this.emit('file-checked', result);
    return result;
  }

  _action(desktop, a) {
    const conv = this.conversation(a.conversationID);
    if (!conv) throw new Error(`no conversation ${a.conversationID}`);
    const hasAction = a.action !== undefined && a.action !== null && Object.prototype.hasOwnProperty.call(a, 'action');
    const byUuid = () => {
      const m = conv.messages.find((x) => x.uuid === a.messageUuid);
      if (!m) throw new Error(`no message ${a.messageUuid} in ${conv.id}`);
      return m;
    };
    if (!hasAction) {
      // The conversation was read on the desktop.
      conv.unreadCount = 0;
      const now = Date.now();
      for (const m of conv.messages) if (m.isReceived && !m.readTime) m.readTime = now;
      const newest = conv.messages[conv.messages.length - 1];
      if (newest) this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', this._newMessageWire(conv, newest));
      else if (conv.kind === 'group') this._broadcast(FROM_PHONE.GROUP, 'Group', this._groupWire(conv, { participants: true }));
      else this._broadcast(FROM_PHONE.CONTACTS_LIST, 'ContactsList', this._contactsList());
      return;
    }
    switch (a.action) {
      case ACTION.GROUP_DETAIL:
        if (conv.kind !== 'group') throw new Error('group details asked for a contact');
        this._send(desktop, FROM_PHONE.GROUP, 'Group', this._groupWire(conv, { participants: true }));
        return;
      case ACTION.DELETE_MESSAGE: {
        const m = byUuid();
        conv.messages.splice(conv.messages.indexOf(m), 1);
        conv.tombstones.add(m.globalID);
        const wire = this._newMessageWire(conv, m);
        wire.richMessage.status = -2;
        this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', wire);
        return;
      }
      case ACTION.RETRACT_MESSAGE: {
        const m = byUuid();
        m.text = RETRACTED_TEXT;
        m.type = -14;
        m.isFile = false;
        delete m.file;
        delete m.quotedGlobalID;
        this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', this._newMessageWire(conv, m));
        return;
      }
      case ACTION.GROUP_MESSAGE_RECIPIENT: {
        const m = byUuid();
        this._send(desktop, FROM_PHONE.MESSAGE_INFO, 'NewMessage', this._newMessageWire(conv, m, { recipients: true }));
        return;
      }
      case ACTION.CLEAR_HISTORY:
        for (const m of conv.messages) conv.tombstones.add(m.globalID);
        conv.messages = [];
        conv.cleared = true;
        conv.unreadCount = 0;
        this._broadcast(FROM_PHONE.INTEGRITY, 'IntegrityData', { conversationID: conv.id, isCleared: true });
        return;
      case ACTION.MUTE_CONVERSATION:
        conv.isMute = !conv.isMute;
        if (conv.kind === 'group') this._broadcast(FROM_PHONE.GROUP, 'Group', this._groupWire(conv, { participants: true }));
        else this._broadcast(FROM_PHONE.CONTACTS_LIST, 'ContactsList', this._contactsList());
        return;
      default:
        throw new Error(`unknown action ${a.action}`);
    }
  }

  // ---- the phone's own activity -------------------------------------------

  _scheduleIncoming() {
    clearInterval(this.incomingTimer);
    const every = this.config.incomingEveryMs;
    if (!every || every <= 0) return;
    this.incomingTimer = setInterval(() => {
      if (!this.desktops.size || this.config.silent) return;
      const convs = [...this.data.conversations.values()];
      const conv = this.random.pick(convs);
      this.receive({ conversationID: conv.id, text: this.random.pick(INCOMING_LINES) });
    }, every);
  }

  setConfig(patch) {
    const before = this.config.incomingEveryMs;
    for (const [k, v] of Object.entries(patch)) {
      if (!(k in DEFAULT_PHONE_CONFIG)) throw new Error(`unknown phone setting ${k}`);
      if (typeof v !== typeof DEFAULT_PHONE_CONFIG[k]) throw new Error(`phone setting ${k} must be a ${typeof DEFAULT_PHONE_CONFIG[k]}`);
      this.config[k] = v;
    }
    if (this.config.incomingEveryMs !== before) this._scheduleIncoming();
    return this.config;
  }

  _conversationFor(id) {
    let conv = this.conversation(id);
    if (!conv) {
      const contact = this.data.contacts.find((c) => contactConversationId(c.vxPin) === id);
      if (contact) conv = this._ensureContactConversation(contact);
    }
    if (!conv) throw new Error(`no conversation ${id}`);
    return conv;
  }

  /**
   * A message arrives on the phone for a conversation (written by the contact
   * or a group participant, or by the user on the phone when isReceived is
   * false) and is mirrored to every paired desktop.
   */
  receive({ conversationID, text = '', senderName, isReceived = true, quoteGlobalID, file, caption }) {
    const conv = this._conversationFor(conversationID);
    let sender = senderName;
    if (conv.kind === 'group' && isReceived && !sender) {
      sender = this.random.pick(conv.group.participants.filter((p) => !p.self)).name;
    }
    const now = Date.now();
    const m = {
      globalID: crypto.randomBytes(16).toString('hex'),
      uuid: uuid(),
      text,
      creationTime: Math.max(now, (conv.messages[conv.messages.length - 1]?.creationTime ?? 0) + 1),
      isReceived,
      senderName: conv.kind === 'group' && isReceived ? sender : undefined,
      status: isReceived ? 0 : STATUS_SENT,
      type: 0,
      deliveredOrReceivedTime: now,
      quotedGlobalID: quoteGlobalID,
    };
    if (file) {
      m.isFile = true;
      m.file = file;
      if (caption) file.caption = caption;
    }
    conv.messages.push(m);
    conv.cleared = false;
    if (isReceived) conv.unreadCount += 1;
    const mirror = () => this._broadcast(FROM_PHONE.NEW_MESSAGE, 'NewMessage', this._newMessageWire(conv, m));
    if (!holdWhileAway(this, mirror)) mirror();
    return { conversationID: conv.id, globalID: m.globalID, uuid: m.uuid, unreadCount: conv.unreadCount };
  }

  async _uploadFile(file) {
    const encrypted = salsa20Xor(file.content, file.key, file.nonce);
    const url = await tusUpload(this.objectStoreUrl, encrypted, { tls: this.tls, filename: crypto.randomBytes(8).toString('hex') });
    file.mediaUrl = objectAddress(url);
    file.size = file.content.length;
    file.checksum = sha256(file.content);
    return file;
  }

  /** Encrypts, uploads and sends a file to a conversation. */
  async sendFile({ conversationID, fileName, fileType = 4, content, caption, senderName, thumbnail, isReceived = true }) {
    const file = {
      content: Buffer.from(content),
      fileName,
      fileType,
      key: crypto.randomBytes(32),
      nonce: crypto.randomBytes(8),
      thumbnail,
      caption,
    };
    this._conversationFor(conversationID);
    await this._uploadFile(file);
    const sent = this.receive({ conversationID, text: caption || '', senderName, isReceived, file, caption });
    return { ...sent, mediaUrl: file.mediaUrl, size: file.size, sha256: file.checksum.toString('hex') };
  }

  summary() {
    return [...this.data.conversations.values()].map((c) => ({
      conversationID: c.id,
      kind: c.kind,
      name: c.name,
      vxPin: c.kind === 'contact' ? c.contact.vxPin : undefined,
      messages: c.messages.length,
      unreadCount: c.unreadCount,
      isMute: c.isMute,
      newest: c.messages.length ? { globalID: c.messages[c.messages.length - 1].globalID, text: c.messages[c.messages.length - 1].text } : null,
    }));
  }

  messagesOf(id) {
    const conv = this._conversationFor(id);
    return conv.messages.map((m) => ({ ...this._rich(conv, m, { recipients: true }), fileData: m.file ? { fileName: m.file.fileName, mediaUrl: m.file.mediaUrl, fileType: m.file.fileType, size: m.file.size } : undefined }));
  }
}

export { PHONE_TYPE_MESSAGE };
