// The hostile contact: in every data set, far down the list, with its markup,
// its file names and its pictures as a desktop receives them over the relay.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildDataset } from '../src/dataset.js';
import { HOSTILE_PICTURE, HOSTILE_PIN, JPEG_SCANS, LONG_NAME_PIN, hostileName, scanBombJpeg } from '../src/hostile.js';
import { datasetPictures } from '../src/pictures.js';
import { num } from '../src/schema.js';
import { FakeDesktop, control, startSandbox } from './helpers.js';

const baseTime = Date.UTC(2026, 0, 15, 12, 0, 0);
const ID = String(HOSTILE_PIN).padStart(10, '0');

// The segments of a JPEG up to its end: [marker, offset of the body, body length].
function jpegSegments(bytes) {
  assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8]);
  const out = [];
  let at = 2;
  while (at < bytes.length) {
    assert.equal(bytes[at], 0xff, `a marker at ${at}`);
    const marker = bytes[at + 1];
    if (marker === 0xd9) break;
    const length = bytes.readUInt16BE(at + 2);
    out.push([marker, at + 4, length - 2]);
    at += 2 + length;
    if (marker === 0xda) {
      // Entropy-coded data runs to the next marker that is not a stuffed 0xFF 0x00.
      while (!(bytes[at] === 0xff && bytes[at + 1] !== 0x00)) at += 1;
    }
  }
  return out;
}

function progressiveScans(bytes) {
  const segments = jpegSegments(bytes);
  const sof = segments.find(([m]) => m === 0xc2);
  assert.ok(sof, 'a progressive JPEG');
  return {
    height: bytes.readUInt16BE(sof[1] + 1),
    width: bytes.readUInt16BE(sof[1] + 3),
    scans: segments.filter(([m]) => m === 0xda).length,
  };
}

function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('hostile contact in the data set', () => {
  const data = buildDataset({ seed: 4242, baseTime, pictureBaseUrl: 'https://127.0.0.1:4443/', pipePath: '/tmp/p' });
  const conv = data.conversations.get(ID);

  it('is one conversation among the others, below all of them by last activity', () => {
    assert.ok(conv);
    assert.equal(conv.name, hostileName('/tmp/p'));
    assert.equal(conv.name, '<img src="/tmp/p">Mallory <b>Markup</b>');
    const newest = (c) => c.messages[c.messages.length - 1].creationTime;
    for (const other of data.conversations.values()) if (other !== conv) assert.ok(newest(other) > newest(conv), other.name);
    assert.equal(conv.unreadCount, 0);
    const large = buildDataset({ seed: 4242, baseTime, dataset: 'large' });
    assert.ok(large.conversations.has(ID));
    // A second contact, without a conversation, has a very long name.
    const long = data.contacts.find((c) => c.vxPin === LONG_NAME_PIN);
    assert.ok(long.name.length > 1000 && !long.hasConversation);
  });

  it('sends markup, line breaks, a direction override and 10,000 characters', () => {
    const texts = conv.messages.map((m) => m.text);
    assert.ok(texts.some((t) => t.includes('\n\n') && t.includes('<b>') && t.includes('<img src="/tmp/p">')));
    assert.ok(texts.some((t) => t.includes('\u202E')));
    assert.ok(texts.some((t) => t.length === 10_000));
    assert.match(conv.contact.serverName, /<b>.*<img src="\/tmp\/p">/);
    assert.match(conv.contact.orgName, /<i>.*<img src="\/tmp\/p">.*\u202E/);
  });

  it('sends files whose names are markup, climb folders, override direction or name programs', () => {
    const names = conv.messages.filter((m) => m.isFile).map((m) => m.file.fileName);
    assert.ok(names.some((n) => n.includes('<b>') && n.includes('<img ')));
    assert.ok(names.some((n) => n.startsWith('../')));
    assert.ok(names.includes('evil.desktop') && names.includes('run.sh'));
    assert.ok(names.some((n) => n.includes('\u202E') && n.endsWith('.sh')));
    for (const m of conv.messages.filter((x) => x.isFile)) assert.ok(data.files.includes(m.file));
  });

  it('has oversized pictures: progressive JPEGs of very many scans, a PNG declaring 30,000 pixels, a heavy thumbnail', () => {
    const avatar = datasetPictures(data).get(HOSTILE_PICTURE);
    assert.ok(conv.contact.profileUrl.endsWith(HOSTILE_PICTURE));
    assert.deepEqual(progressiveScans(avatar), { width: 1024, height: 1024, scans: JPEG_SCANS + 1 });
    const thumbnails = conv.messages.filter((m) => m.isFile && m.file.thumbnail).map((m) => m.file.thumbnail);
    assert.ok(thumbnails.some((t) => t[0] === 0xff && progressiveScans(t).scans > 64));
    assert.ok(thumbnails.some((t) => t[0] === 0x89 && pngSize(t).width === 30000));
    assert.ok(thumbnails.some((t) => t.length > 512 * 1024));
  });

  it('makes scan bombs of any power-of-two block count, or multiples of 16384 blocks', () => {
    assert.deepEqual(progressiveScans(scanBombJpeg(64, 64, 3)), { width: 64, height: 64, scans: 4 });
    assert.deepEqual(progressiveScans(scanBombJpeg(2048, 2048, 2)), { width: 2048, height: 2048, scans: 3 });
    assert.throws(() => scanBombJpeg(24, 8, 1), /power of two/);
    assert.throws(() => scanBombJpeg(20, 8, 1), /multiples of 8/);
  });
});

describe('hostile contact over the relay', () => {
  let sb;
  let desktop;
  before(async () => {
    sb = await startSandbox();
    desktop = new FakeDesktop(sb);
    await desktop.pair();
    await desktop.connect();
  });
  after(async () => {
    await desktop?.close();
    await sb?.cleanup();
  });

  it('points its <img> at a named pipe in the state folder, and sends its name and texts as they are', async () => {
    const pipe = path.join(sb.stateDir, 'hostile-pipe');
    assert.ok(fs.statSync(pipe).isFIFO());
    const p = await desktop.ask(6, 'InitialDataRequest', { requestID: 'b'.repeat(32) }, 4);
    const contact = p.message.contacts.find((c) => num(c.vxPin) === HOSTILE_PIN);
    assert.equal(contact.name, hostileName(pipe));
    assert.ok(contact.richMessages.some((r) => r.text.length === 10_000));
    const summary = (await control(sb, '/conversations')).json.conversations;
    assert.equal(summary.find((c) => c.conversationID === ID).name, hostileName(pipe));
  });
});
