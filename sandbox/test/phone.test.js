// The simulated phone, checked from the desktop's side of the relay: an
// MQTT 3.1 client that pairs, seals and opens packets as the client does.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import nacl from 'tweetnacl';
import { CONTACT_NAMES } from '../src/dataset.js';
import { boxKey, openFromPhone } from '../src/envelope.js';
import { salsa20Xor } from '../src/salsa20.js';
import { num } from '../src/schema.js';
import { httpsGet, objectAddress, tusUpload } from '../src/tusclient.js';
import { FakeDesktop, control, sleep, startSandbox } from './helpers.js';

const T = { NEW: 1, CONTACTS: 2, LIST: 3, INITIAL: 4, INTEGRITY: 5, GROUP: 6, INFO: 7 };
const D = { CONTACTS: 3, NEW: 4, MORE: 5, INITIAL: 6, INTEGRITY: 7, ACTION: 8 };
const sha256 = (b) => crypto.createHash('sha256').update(b).digest();

for (const sealed of [true, false]) {
  describe(`simulated phone, ${sealed ? 'sealed' : 'unsealed'} traffic`, () => {
    let sb;
    let desktop;
    let tlsOpts;
    let conversations;
    before(async () => {
      sb = await startSandbox({ pairing: { unsealed: !sealed } });
      desktop = new FakeDesktop(sb);
      await desktop.pair();
      await desktop.connect();
      tlsOpts = { cert: desktop.chainPem, key: desktop.rsa.privateKey, ca: desktop.chainPem };
      conversations = (await control(sb, '/conversations')).json.conversations;
    });
    after(async () => {
      await desktop?.close();
      await sb?.cleanup();
    });

    const conv = (pred) => conversations.find(pred);
    const messagesOf = async (id) => (await control(sb, `/conversations/${id}`)).json.messages;
    const contactTarget = (c) => ({ vxPin: c.vxPin });

    it('frames its packets as the phone does', async () => {
      const p = await desktop.ask(D.CONTACTS, 'ContactRequest', { from: 0 }, T.CONTACTS);
      if (sealed) {
        assert.equal(desktop.key !== null, true);
        const stranger = boxKey(nacl.box.keyPair().secretKey, desktop.peerKey);
        assert.throws(() => openFromPhone(p.raw, stranger), /authentication/);
        // Nonce first: the opened plaintext starts with the two header bytes.
        const plain = nacl.box.open.after(p.raw.subarray(24), p.raw.subarray(0, 24), desktop.key);
        assert.deepEqual(Buffer.from(plain.subarray(0, 3)), Buffer.from([6, 1, 2]));
      } else {
        assert.equal(desktop.key, null);
        assert.deepEqual(p.raw.subarray(0, 3), Buffer.from([6, 1, 2]));
      }
    });

    it('answers the initial data request with conversations, recent messages and files that decrypt', async () => {
      const p = await desktop.ask(D.INITIAL, 'InitialDataRequest', { requestID: 'a'.repeat(32) }, T.INITIAL);
      const m = p.message;
      assert.equal(m.requestID, 'a'.repeat(32));
      const contactConvs = conversations.filter((c) => c.kind === 'contact');
      assert.equal(m.contacts.length, contactConvs.length);
      assert.equal(m.groups.length, 8);
      assert.ok(m.contacts.length >= 20);
      for (const c of [...m.contacts, ...m.groups]) {
        assert.ok(c.richMessages.length > 0 && c.richMessages.length <= 15);
        const times = c.richMessages.map((r) => num(r.creationTime));
        assert.deepEqual(times, [...times].sort((a, b) => b - a), 'newest first');
      }
      assert.ok([...m.contacts, ...m.groups].some((c) => c.unreadCount > 0));
      assert.ok([...m.contacts, ...m.groups].some((c) => c.isMute));
      assert.ok(m.contacts.some((c) => String(num(c.vxPin)).length > 10), 'an identifier longer than ten digits');

      const files = [...m.contacts, ...m.groups].flatMap((c) => c.richMessages).filter((r) => r.isFile);
      assert.ok(files.length >= 3);
      const types = new Set(files.map((r) => r.fileData.fileType));
      assert.ok(types.has(0) && types.has(1) && types.has(3), `image, video and PDF: ${[...types]}`);
      for (const r of files) {
        const fd = r.fileData;
        const res = await httpsGet(sb.addresses.objectStoreUrl + fd.mediaUrl, { tls: tlsOpts });
        assert.equal(res.status, 200);
        const plain = salsa20Xor(res.body, fd.fileEncryptionKey, fd.fileNonce);
        assert.equal(plain.length, num(fd.fileTotalSize));
        assert.deepEqual(sha256(plain), Buffer.from(fd.fileChecksum));
      }
    });

    it('keeps a data set with status lines, a placeholder, replies and groups with admins', async () => {
      const all = [];
      for (const c of conversations) all.push(...(await messagesOf(c.conversationID)));
      assert.ok(all.length >= 200, `${all.length} messages`);
      assert.ok(all.some((r) => r.isStatus && r.type === -3));
      assert.ok(all.some((r) => r.isStatus && r.type === -6));
      assert.ok(all.some((r) => r.type === -14 && !r.isStatus));
      assert.ok(all.some((r) => r.quotedMessage && r.quotedMessage.text));
      assert.ok(all.some((r) => /https?:\/\//.test(r.text)));
      assert.ok(all.some((r) => /\+\d[\d ]{6,}/.test(r.text)));
    });

    it('answers every contact request with the whole contact list', async () => {
      const first = await desktop.ask(D.CONTACTS, 'ContactRequest', { from: 0 }, T.CONTACTS);
      const second = await desktop.ask(D.CONTACTS, 'ContactRequest', { from: 0 }, T.CONTACTS);
      for (const p of [first, second]) {
        assert.equal(p.message.contacts.length, CONTACT_NAMES.length + 2); // and the hostile two
        assert.ok(p.message.contacts.some((c) => c.hasConversation === false));
        assert.ok(p.message.contacts.filter((c) => c.hasConversation).length >= 20);
        assert.equal(p.message.groups.length, 8);
      }
    });

    it('pages older messages and reaches the message named by till', async () => {
      const group = conv((c) => c.kind === 'group' && c.messages >= 24);
      const held = await messagesOf(group.conversationID); // oldest first
      const now = Date.now() + 1000;
      const page = await desktop.ask(D.MORE, 'MessageRequest', { from: now, group: { groupID: group.conversationID } }, T.LIST);
      assert.equal(page.message.group.groupID, group.conversationID);
      assert.equal(page.message.group.name, group.name);
      assert.equal(page.message.richMessages.length, 20);
      assert.equal(page.message.richMessages[0].globalID, held[held.length - 1].globalID);

      const oldest = Math.min(...page.message.richMessages.map((r) => num(r.creationTime)));
      const older = await desktop.ask(D.MORE, 'MessageRequest', { from: oldest, group: { groupID: group.conversationID } }, T.LIST);
      assert.ok(older.message.richMessages.length > 0);
      assert.ok(older.message.richMessages.every((r) => num(r.creationTime) < oldest));

      const target = held[0];
      const reach = await desktop.ask(D.MORE, 'MessageRequest', {
        from: now, till: target.uuid, group: { groupID: group.conversationID },
      }, T.LIST);
      assert.ok(reach.message.richMessages.some((r) => r.uuid === target.uuid));

      const contact = conv((c) => c.kind === 'contact');
      const cpage = await desktop.ask(D.MORE, 'MessageRequest', { from: now, contact: contactTarget(contact) }, T.LIST);
      assert.equal(num(cpage.message.contact.vxPin), contact.vxPin);
      assert.equal(cpage.message.contact.name, contact.name);
    });

    it('answers integrity checks with changed, vanished and missing messages, and cleared histories', async () => {
      const c = conv((x) => x.kind === 'contact' && x.messages >= 10 && x.name !== 'Amara Okafor');
      const held = (await messagesOf(c.conversationID)).slice(-8);
      const [stale, gone, ...rest] = held;
      const digests = [
        { globalID: stale.globalID, status: stale.status === 9 ? 8 : 9 },
        { globalID: gone.globalID, status: gone.status },
        ...rest.slice(1).map((r) => ({ globalID: r.globalID, status: r.status })), // rest[0] is "lacking"
        { globalID: 'f'.repeat(32), status: 0 }, // not the phone's: left alone
      ];
      // The phone deletes `gone` (the desktop asked to, on another desktop say).
      await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 2, messageUuid: gone.uuid }, T.NEW);
      const p = await desktop.ask(D.INTEGRITY, 'IntegrityData', { conversationID: c.conversationID, messageDigests: digests }, T.INTEGRITY);
      const byId = Object.fromEntries(p.message.messageDigests.map((d) => [d.globalID, d]));
      assert.equal(byId[stale.globalID].status, stale.status);
      assert.equal(byId[gone.globalID].isDeleted, true);
      assert.equal(byId['f'.repeat(32)], undefined);
      assert.ok(p.message.richMessages.some((r) => r.globalID === rest[0].globalID), 'the lacking message is sent');
      assert.ok(!p.message.isCleared);

      const cleared = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 5 }, T.INTEGRITY);
      assert.equal(cleared.message.conversationID, c.conversationID);
      assert.equal(cleared.message.isCleared, true);
      const after = await desktop.ask(D.INTEGRITY, 'IntegrityData', { conversationID: c.conversationID, messageDigests: digests }, T.INTEGRITY);
      assert.equal(after.message.isCleared, true);
    });

    it('echoes a sent message with its globalID, then status 10, 8 and 9', async () => {
      const c = conv((x) => x.kind === 'contact' && x.messages > 3);
      const quoted = (await messagesOf(c.conversationID)).at(-2);
      const globalID = crypto.randomBytes(16).toString('hex');
      const from = desktop.inbox.length;
      desktop.send(D.NEW, 'NewMessage', {
        richMessage: {
          creationTime: Date.now(), text: 'hello from the desktop', globalID, isGroupMessage: false,
          quotedMessage: { uuid: '', globalID: quoted.globalID },
        },
        isGroupMessage: false,
        contact: contactTarget(c),
      });
      const mine = (p) => p.type === T.NEW && p.message.richMessage.globalID === globalID;
      const echo = await desktop.next(mine, { from });
      assert.equal(echo.message.conversationID, c.conversationID);
      assert.equal(echo.message.richMessage.text, 'hello from the desktop');
      assert.equal(echo.message.richMessage.isReceived, false);
      assert.equal(echo.message.richMessage.quotedMessage.globalID, quoted.globalID);
      assert.equal(echo.message.richMessage.quotedMessage.text, quoted.text);
      assert.ok(echo.message.richMessage.uuid);
      const statuses = [];
      for (let i = 0; i < 3; i++) statuses.push((await desktop.next(mine)).message.richMessage.status);
      assert.deepEqual(statuses, [10, 8, 9]);

      // A repeated send of the same message is confirmed again, not duplicated.
      const before = (await messagesOf(c.conversationID)).length;
      await desktop.ask(D.NEW, 'NewMessage', { richMessage: { globalID, text: 'hello from the desktop', isGroupMessage: false }, isGroupMessage: false, contact: contactTarget(c) }, T.NEW, mine);
      assert.equal((await messagesOf(c.conversationID)).length, before);
    });

    it('gives group details and per-recipient information of a group message', async () => {
      const g = conv((x) => x.kind === 'group');
      const details = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: g.conversationID, action: 1 }, T.GROUP);
      assert.equal(details.message.groupID, g.conversationID);
      const parts = details.message.groupParticipant;
      assert.ok(parts.length >= 4);
      assert.ok(parts.some((x) => x.isAdmin) && parts.some((x) => !x.isAdmin));
      assert.ok(parts.some((x) => x.inRoster === false));
      assert.ok(parts.every((x) => typeof x.vxPin === 'string' && x.vxPin.length > 0));

      const globalID = crypto.randomBytes(16).toString('hex');
      const mine = (p) => p.type === T.NEW && p.message.richMessage.globalID === globalID;
      await desktop.ask(D.NEW, 'NewMessage', {
        richMessage: { creationTime: Date.now(), text: 'hi all', globalID, isGroupMessage: true },
        isGroupMessage: true,
        group: { groupID: g.conversationID },
      }, T.NEW, (p) => mine(p) && p.message.richMessage.status === 9);
      const sent = (await messagesOf(g.conversationID)).find((r) => r.globalID === globalID);
      const info = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: g.conversationID, action: 4, messageUuid: sent.uuid }, T.INFO);
      const r = info.message.richMessage;
      assert.equal(r.globalID, globalID);
      assert.equal(info.message.isGroupMessage, true);
      assert.ok(r.groupRecipient.length >= 3);
      assert.ok(r.groupRecipient.every((x) => num(x.timeDelivered) > 0 && num(x.timeRead) > 0 && x.name));
    });

    it('toggles muting and reports it', async () => {
      const c = conv((x) => x.kind === 'contact' && !x.isMute);
      const on = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 6 }, T.CONTACTS);
      assert.equal(on.message.contacts.find((x) => num(x.vxPin) === c.vxPin).isMute, true);
      const off = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 6 }, T.CONTACTS);
      assert.equal(off.message.contacts.find((x) => num(x.vxPin) === c.vxPin).isMute, false);
      const g = conv((x) => x.kind === 'group' && !x.isMute);
      const gon = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: g.conversationID, action: 6 }, T.GROUP);
      assert.equal(gon.message.isMute, true);
      assert.ok(gon.message.groupParticipant.length > 0, 'details stay complete');
    });

    it('deletes (status -2) and retracts (placeholder) messages', async () => {
      const c = conv((x) => x.kind === 'group' && x.messages > 5);
      const held = await messagesOf(c.conversationID);
      const victim = held.at(-3);
      const del = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 2, messageUuid: victim.uuid }, T.NEW);
      assert.equal(del.message.richMessage.globalID, victim.globalID);
      assert.equal(del.message.richMessage.status, -2);
      assert.equal(del.message.conversationID, c.conversationID);

      const own = held.filter((r) => !r.isReceived && !r.isStatus).at(-1);
      const ret = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID, action: 3, messageUuid: own.uuid }, T.NEW);
      assert.equal(ret.message.richMessage.globalID, own.globalID);
      assert.equal(ret.message.richMessage.type, -14);
      assert.match(ret.message.richMessage.text, /retracted/);
      assert.notEqual(ret.message.richMessage.status, -2);
    });

    it('sets the unread count to 0 on the read notice', async () => {
      const c = (await control(sb, '/conversations')).json.conversations.find((x) => x.unreadCount > 0);
      assert.ok(c, 'a conversation with unread messages');
      const p = await desktop.ask(D.ACTION, 'ActionFromDesktop', { conversationID: c.conversationID }, T.NEW);
      assert.equal(p.message.conversationID, c.conversationID);
      assert.equal(p.message.unreadCount, 0);
    });

    it("fetches the desktop's files and checks size and SHA-256", async () => {
      const c = conv((x) => x.kind === 'contact');
      const plain = crypto.randomBytes(70_001);
      const key = crypto.randomBytes(32);
      const nonce = crypto.randomBytes(8);
      const url = await tusUpload(sb.addresses.objectStoreUrl, salsa20Xor(plain, key, nonce), { tls: tlsOpts, filename: 'k3Jd8sLq0PzX2mNa' });
      const send = (checksum, globalID) => desktop.send(D.NEW, 'NewMessage', {
        richMessage: {
          creationTime: Date.now(), text: 'Not yet supported', globalID, isGroupMessage: false, isFile: true,
          fileData: {
            mediaUrl: objectAddress(url), fileName: 'notes.bin', fileChecksum: checksum, fileEncryptionKey: key,
            fileTotalSize: plain.length, fileType: 4, fileNonce: nonce,
          },
        },
        isGroupMessage: false,
        contact: contactTarget(c),
      });
      const good = crypto.randomBytes(16).toString('hex');
      const bad = crypto.randomBytes(16).toString('hex');
      send(sha256(plain), good);
      send(Buffer.alloc(32), bad);
      let files = [];
      for (let i = 0; i < 50 && files.length < 2; i++) {
        await sleep(50);
        files = (await control(sb, '/files')).json.files.filter((f) => f.globalID === good || f.globalID === bad);
      }
      const byId = Object.fromEntries(files.map((f) => [f.globalID, f]));
      assert.equal(byId[good].ok, true);
      assert.equal(byId[good].size, plain.length);
      assert.equal(byId[bad].ok, false);
      assert.equal(byId[bad].sizeOk, true);
      assert.equal(byId[bad].checksumOk, false);
    });

    it('sends injected messages and files to the desktop', async () => {
      const g = conv((x) => x.kind === 'group');
      const before = (await control(sb, '/conversations')).json.conversations.find((x) => x.conversationID === g.conversationID).unreadCount;
      const from = desktop.inbox.length;
      const injected = await control(sb, '/message', { conversationID: g.conversationID, text: 'injected hello' });
      assert.equal(injected.status, 200);
      const p = await desktop.next((x) => x.type === T.NEW && x.message.richMessage.globalID === injected.json.globalID, { from });
      assert.equal(p.message.richMessage.isReceived, true);
      assert.ok(p.message.richMessage.senderName);
      assert.equal(p.message.unreadCount, before + 1);
      assert.equal(p.message.group.groupID, g.conversationID);

      const content = crypto.randomBytes(4097);
      const sent = await control(sb, '/file', {
        conversationID: g.conversationID, fileName: 'report.pdf', fileType: 3, contentBase64: content.toString('base64'), caption: 'the report',
      });
      assert.equal(sent.status, 200);
      const f = await desktop.next((x) => x.type === T.NEW && x.message.richMessage.globalID === sent.json.globalID);
      const fd = f.message.richMessage.fileData;
      assert.equal(f.message.richMessage.isFile, true);
      assert.equal(fd.fileName, 'report.pdf');
      assert.equal(fd.caption, 'the report');
      assert.equal(fd.fileEncryptionKey.length, 32);
      assert.equal(fd.fileNonce.length, 8);
      const res = await httpsGet(sb.addresses.objectStoreUrl + fd.mediaUrl, { tls: tlsOpts });
      assert.deepEqual(salsa20Xor(res.body, fd.fileEncryptionKey, fd.fileNonce), content);

      assert.equal((await control(sb, '/message', { conversationID: 'nope', text: 'x' })).status, 404);
      assert.equal((await control(sb, '/file', { conversationID: g.conversationID })).status, 400);
    });

    it('goes silent, answers late, stops echoing and resumes on command', async () => {
      const c = conv((x) => x.kind === 'contact');
      try {
        await control(sb, '/phone/silent', {});
        desktop.send(D.CONTACTS, 'ContactRequest', { from: 0 });
        // Only the contact list matters here: packets left over from earlier cases may still arrive.
        assert.ok(await desktop.quiet(250, (p) => p.type === T.CONTACTS));

        await control(sb, '/phone/resume', {});
        await control(sb, '/phone/late', { ms: 300 });
        const t0 = Date.now();
        await desktop.ask(D.CONTACTS, 'ContactRequest', { from: 0 }, T.CONTACTS, undefined, { timeoutMs: 3000 });
        assert.ok(Date.now() - t0 >= 280, 'the answer came late');

        await control(sb, '/phone/resume', {});
        await control(sb, '/phone/no-echo', {});
        const globalID = crypto.randomBytes(16).toString('hex');
        desktop.send(D.NEW, 'NewMessage', { richMessage: { globalID, text: 'lost', isGroupMessage: false }, isGroupMessage: false, contact: contactTarget(c) });
        assert.ok(await desktop.quiet(250, (p) => p.message?.richMessage?.globalID === globalID));

        await control(sb, '/phone/resume', {});
        await desktop.ask(D.NEW, 'NewMessage', { richMessage: { globalID, text: 'lost', isGroupMessage: false }, isGroupMessage: false, contact: contactTarget(c) },
          T.NEW, (p) => p.message.richMessage.globalID === globalID);
      } finally {
        await control(sb, '/phone/resume', {});
      }
    });

    it('goes away from the relay and comes back without what it missed', async () => {
      const c = conv((x) => x.kind === 'contact');
      const globalID = crypto.randomBytes(16).toString('hex');
      const newMessage = { richMessage: { globalID, text: 'while away', isGroupMessage: false }, isGroupMessage: false, contact: contactTarget(c) };
      try {
        assert.deepEqual((await control(sb, '/phone/away', {})).json, { away: true });
        const seen = (await control(sb, '/state')).json.sent;
        desktop.send(D.NEW, 'NewMessage', newMessage);
        desktop.send(D.CONTACTS, 'ContactRequest', { from: 0 });
        assert.ok(await desktop.quiet(300, (p) => p.type === T.CONTACTS || p.message?.richMessage?.globalID === globalID));
        // What happens to the phone meanwhile is kept for its return.
        const written = (await control(sb, '/message', { conversationID: c.conversationID, text: 'written to the phone while it was away' })).json;
        assert.ok(await desktop.quiet(200, (p) => p.message?.richMessage?.globalID === written.globalID));
        assert.equal((await control(sb, '/state')).json.sent, seen, 'nothing the desktop sent reached the phone');

        const back = (await control(sb, '/phone/back', {})).json;
        assert.equal(back.away, false);
        assert.equal(back.held, 1);
        await desktop.next((p) => p.type === T.NEW && p.message.richMessage.globalID === written.globalID, { from: desktop.inbox.length - 1 });
        assert.ok(!(await messagesOf(c.conversationID)).some((m) => m.globalID === globalID), 'the missed message stays missed');
        await desktop.ask(D.CONTACTS, 'ContactRequest', { from: 0 }, T.CONTACTS);
      } finally {
        await control(sb, '/phone/back', {});
      }
    });

    it('writes to the desktop by itself when asked to', async () => {
      try {
        await control(sb, '/phone/config', { incomingEveryMs: 60 });
        const p = await desktop.next((x) => x.type === T.NEW && x.message.richMessage.isReceived === true, { from: desktop.inbox.length });
        assert.ok(p.message.unreadCount > 0);
      } finally {
        await control(sb, '/phone/config', { incomingEveryMs: 0 });
      }
      assert.equal((await control(sb, '/phone/config', { incomingEveryMs: 'often' })).status, 400);
    });

    it('records what the desktop sent, decoded and in order', async () => {
      const all = (await control(sb, '/sent')).json.packets;
      assert.ok(all.length > 20);
      const seqs = all.map((p) => p.seq);
      assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b));
      assert.equal(all[0].name, 'ContactRequest');
      assert.deepEqual(all[0].message, { from: 0 });
      assert.equal(all[0].sealed, sealed);
      const last = all.at(-1).seq;
      const waited = control(sb, `/sent?since=${last}&wait=2000`);
      await sleep(50);
      desktop.send(D.CONTACTS, 'ContactRequest', { from: 0 });
      const res = await waited;
      assert.equal(res.json.packets.length, 1);
      assert.equal(res.json.packets[0].type, D.CONTACTS);
    });
  });
}
