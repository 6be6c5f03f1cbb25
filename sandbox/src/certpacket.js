// Certificate packets: the QR payload and the phone's device certificate.
// A 97-byte header (signature 64, version 1, kind 4, issued 8, expiry 8,
// serial 8, reserved 4) followed by tag/length/value attributes.
import crypto from 'node:crypto';
import nacl from 'tweetnacl';

export const HEADER_LENGTH = 97;
export const KIND_QR = 1;
export const KIND_DEVICE = 2;

function u64(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(value));
  return b;
}

/**
 * Builds a packet. `attributes` maps a one-character tag to a Buffer or a
 * string (UTF-8). The signature covers everything after the signature field.
 */
export function buildPacket({ kind, attributes, signingSecretKey, lifetimeMs = 600_000, now = Date.now() }) {
  const header = Buffer.concat([
    Buffer.from([1]),
    (() => { const b = Buffer.alloc(4); b.writeUInt32BE(kind); return b; })(),
    u64(now),
    u64(now + lifetimeMs),
    crypto.randomBytes(8),
    Buffer.alloc(4),
  ]);
  const parts = [];
  for (const [tag, raw] of Object.entries(attributes)) {
    if (tag.length !== 1 || tag.charCodeAt(0) > 255) throw new Error(`bad attribute tag ${tag}`);
    const value = Buffer.isBuffer(raw) || raw instanceof Uint8Array ? Buffer.from(raw) : Buffer.from(String(raw), 'utf8');
    if (value.length > 255) throw new Error(`attribute ${tag} longer than 255 bytes`);
    parts.push(Buffer.from([tag.charCodeAt(0), value.length]), value);
  }
  const body = Buffer.concat([header, ...parts]);
  const signature = signingSecretKey
    ? Buffer.from(nacl.sign.detached(body, signingSecretKey))
    : Buffer.alloc(64);
  return Buffer.concat([signature, body]);
}

/** Parses a packet into its header fields and attribute map (tag -> Buffer). */
export function parsePacket(bytes) {
  const buf = Buffer.from(bytes);
  const lengths = [64, 1, 4, 8, 8, 8, 4];
  const fields = [];
  let at = 0;
  for (const n of lengths) {
    fields.push(buf.subarray(Math.min(at, buf.length), Math.min(at + n, buf.length)));
    at += n;
  }
  const attributes = new Map();
  while (at < buf.length) {
    const tag = String.fromCharCode(buf[at]);
    if (at + 1 >= buf.length) throw new Error('certificate packet ends after a tag byte');
    const len = buf[at + 1];
    const value = buf.subarray(at + 2, Math.min(at + 2 + len, buf.length));
    attributes.set(tag, value);
    at += 2 + len;
  }
  return {
    signature: fields[0],
    kind: fields[2].length === 4 ? fields[2].readUInt32BE(0) : undefined,
    fields,
    attributes,
    verify(publicKey) {
      return buf.length >= HEADER_LENGTH && nacl.sign.detached.verify(buf.subarray(64), buf.subarray(0, 64), publicKey);
    },
  };
}
