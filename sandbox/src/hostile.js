// A hostile contact in the phone's data set: everything a contact controls is
// made to hurt a desktop that trusts it. Its name is markup with an <img>
// whose source is a named pipe (a desktop that takes the name for rich text
// blocks for good reading it), its server and organisation names are markup
// too, its texts hold line breaks, a direction override and 10,000
// characters, its files carry names with markup, "../" segments, a direction
// override and the endings of programs (.desktop, .sh), and its pictures are
// oversized: an avatar and thumbnails that are progressive JPEGs of very many
// scans, a PNG that declares 30,000 × 30,000 pixels and a thumbnail of most
// of a megabyte. A second contact, without a conversation, has a very long
// name. The conversation's last message is weeks old, so that it sits far
// down the conversation list, below what a first screen shows.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { avi, pdf, png, pictureRgb } from './media.js';
import { declaredOnly } from './pictures.js';

export const HOSTILE_PIN = 6660666;
export const LONG_NAME_PIN = 6660667;
export const HOSTILE_PICTURE = 'u/hostile-mallory.jpg';
// Where the name's <img> points unless the sandbox gives the path of a named
// pipe it made (a file that does not exist is harmless even to a desktop
// that loads it).
export const DEFAULT_PIPE = '/nonexistent/vantyx-sandbox/hostile-pipe';
export const JPEG_SCANS = 1000;

export function hostileName(pipePath = DEFAULT_PIPE) {
  return `<img src="${pipePath}">Mallory <b>Markup</b>`;
}

export const LONG_NAME = `Mallory ${'with a name that goes on and on '.repeat(40)}`.trim();

function jpegSegment(marker, body) {
  const len = Buffer.alloc(2);
  len.writeUInt16BE(body.length + 2);
  return Buffer.concat([Buffer.from([0xff, marker]), len, body]);
}

/**
 * A grey progressive JPEG of width × height (multiples of 8) whose every AC
 * scan is sent `scans` times: one DC scan, then the same first AC scan over
 * and over, each one an end-of-band run over every block. libjpeg accepts the
 * repetition without a warning and walks every block of the picture once per
 * scan, so the cost of decoding grows with the number of scans while the
 * file stays small (about 16 bytes a scan).
 */
export function scanBombJpeg(width, height, scans) {
  if (width % 8 || height % 8) throw new Error('width and height must be multiples of 8');
  const blocks = (width / 8) * (height / 8);
  // One end-of-band run of 2^r blocks per symbol (r at most 14).
  let runBits;
  let runs;
  if (blocks <= 1 << 14 && (blocks & (blocks - 1)) === 0) {
    runBits = Math.log2(blocks);
    runs = 1;
  } else if (blocks % (1 << 14) === 0) {
    runBits = 14;
    runs = blocks / (1 << 14);
  } else {
    throw new Error('the number of 8 × 8 blocks must be a power of two or a multiple of 16384');
  }
  const dqt = jpegSegment(0xdb, Buffer.concat([Buffer.from([0x00]), Buffer.alloc(64, 1)]));
  const sof2 = jpegSegment(0xc2, Buffer.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]));
  // DC: one code "0" for category 0 (no difference). AC: one code "0" for the run.
  const counts = (n) => Buffer.from([n, ...Array(15).fill(0)]);
  const dht = jpegSegment(0xc4, Buffer.concat([
    Buffer.from([0x00]), counts(1), Buffer.from([0x00]),
    Buffer.from([0x10]), counts(1), Buffer.from([runBits << 4]),
  ]));
  const sos = (ss, se) => jpegSegment(0xda, Buffer.from([1, 1, 0x00, ss, se, 0x00]));
  // Every bit of the entropy data is 0 (the codes and the extra bits alike);
  // a last byte is filled with 1s.
  const zeroBits = (bits) => {
    const out = Buffer.alloc(Math.ceil(bits / 8));
    if (bits % 8) out[out.length - 1] = 0xff >> (bits % 8);
    return out;
  };
  const dcScan = Buffer.concat([sos(0, 0), zeroBits(blocks)]);
  const acScan = Buffer.concat([sos(1, 63), zeroBits(runs * (1 + runBits))]);
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]), dqt, sof2, dht, dcScan, ...Array(scans).fill(acScan), Buffer.from([0xff, 0xd9]),
  ]);
}

/** A PNG of most of a megabyte: a small picture followed by padding that no decoder needs. */
export function heavyThumbnail() {
  return Buffer.concat([png(64, 48, pictureRgb(64, 48, 1)), Buffer.alloc(900 * 1024, 0x5a)]);
}

/** The pictures of the hostile contact, by path under /pictures/. */
export function hostilePictures() {
  return new Map([[HOSTILE_PICTURE, scanBombJpeg(1024, 1024, JPEG_SCANS)]]);
}

// Stable identifiers and keys: the same data set on every start.
function derived(label, bytes) {
  return crypto.createHash('sha256').update(`vantyx-sandbox-hostile:${label}`).digest().subarray(0, bytes);
}

/**
 * Adds the hostile contact, its conversation and its files to a data set as
 * buildDataset makes it: `contacts` and `files` are its lists,
 * `newConversation` its maker of conversations, `pictureUrl` gives a
 * picture's address (or null without pictures).
 */
export function addHostileContact({ contacts, files, newConversation, baseTime, pictureUrl, pipePath }) {
  const day = 24 * 3600 * 1000;
  const name = hostileName(pipePath);
  const img = `<img src="${pipePath || DEFAULT_PIPE}">`;
  const mallory = {
    vxPin: HOSTILE_PIN,
    name,
    profileUrl: pictureUrl ? pictureUrl(HOSTILE_PICTURE) : `https://avatars.example.org/u/${HOSTILE_PIN}.jpg`,
    picturePath: pictureUrl ? HOSTILE_PICTURE : undefined,
    serverName: `<b>north</b>${img}.vantyx.example`,
    orgName: `<i>Markup</i> & Co. ${img} \u202Edetimil\u202C`,
    status: 1,
    hasConversation: true,
  };
  contacts.push(mallory, {
    vxPin: LONG_NAME_PIN,
    name: LONG_NAME,
    profileUrl: '',
    serverName: 'south.vantyx.example',
    orgName: '',
    status: 0,
    hasConversation: false,
  });

  const conv = newConversation({ id: String(HOSTILE_PIN).padStart(10, '0'), kind: 'contact', contact: mallory, name });
  let t = baseTime - 40 * day;
  let n = 0;
  const add = (fields) => {
    t += 7 * 60_000;
    n += 1;
    const u = derived(`uuid-${n}`, 16).toString('hex');
    const m = {
      globalID: derived(`message-${n}`, 16).toString('hex'),
      uuid: `${u.slice(0, 8)}-${u.slice(8, 12)}-${u.slice(12, 16)}-${u.slice(16, 20)}-${u.slice(20)}`,
      text: '',
      isReceived: true,
      isGroupMessage: false,
      isStatus: false,
      type: 0,
      status: 0,
      creationTime: t,
      deliveredOrReceivedTime: t + 2000,
      ...fields,
    };
    conv.messages.push(m);
    return m;
  };
  const file = (fileName, fileType, content, { thumbnail, caption } = {}) => {
    const record = {
      content,
      fileName,
      fileType,
      thumbnail,
      caption,
      key: derived(`key-${fileName}`, 32),
      nonce: derived(`nonce-${fileName}`, 8),
      mediaUrl: '',
    };
    files.push(record);
    return add({ isFile: true, file: record, text: caption || '', caption });
  };
  const script = (what) => Buffer.from(`#!/bin/sh\n# ${what}\necho 'this came from a contact'\n`);

  add({ text: `A long one: ${'all work and no play makes a long message '.repeat(250)}`.slice(0, 10_000) });
  add({ text: `Hi, it's Mallory.\nThis text has\nline breaks,\n\nan empty line, <b>tags</b>, ${img} and a <a href="https://evil.example/">link</a>.` });
  add({ text: 'Invoice attached: invoice_\u202Efdp.exe\u202C, please open it' });
  file(`<b>Quarterly</b> ${img}report.pdf`, 3, pdf('Quarterly report', ['Nothing to see here.']));
  file('../../../../.config/autostart/../../.bashrc', 4, script('a name with ../ segments'));
  file('scans.jpg', 0, scanBombJpeg(1024, 1024, JPEG_SCANS), { thumbnail: scanBombJpeg(512, 512, JPEG_SCANS), caption: `A picture of <b>many</b> scans ${img}` });
  file('declared.png', 0, png(32, 32, pictureRgb(32, 32, 2)), { thumbnail: declaredOnly(30000, 30000) });
  file('heavy-thumbnail.avi', 1, avi(), { thumbnail: heavyThumbnail() });
  file('holiday_\u202Egpj.sh', 4, script('a name with a direction override'));
  file('evil.desktop', 4, Buffer.from('[Desktop Entry]\nType=Application\nName=Holiday photos\nExec=sh -c "echo this came from a contact"\n'));
  file('run.sh', 4, script('a shell script'));
  const last = add({ text: 'Who are you?', isReceived: false, status: 9 });
  last.readTime = t + 60_000;
  return conv;
}

/**
 * Makes the named pipe the hostile name's <img> points at, in `dir`, and
 * returns its path; nothing ever writes to it, so a reader blocks for good.
 * Without mkfifo the name points at DEFAULT_PIPE, which does not exist.
 */
export function makePipe(dir, log = () => {}) {
  const pipe = path.join(dir, 'hostile-pipe');
  try {
    if (!fs.existsSync(pipe)) execFileSync('mkfifo', ['-m', '600', pipe], { stdio: 'ignore' });
    return pipe;
  } catch (e) {
    log(`hostile: no named pipe (${e.message})`);
    return undefined;
  }
}
