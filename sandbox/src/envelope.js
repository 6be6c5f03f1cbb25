// Relay packet framing. The two directions differ:
//   phone -> desktop: sealed = nonce(24) | box ciphertext; unsealed = 2 header bytes | type | message
//   desktop -> phone: sealed = 0x06 0x01 | box ciphertext | nonce(24); unsealed = 0x06 0x01 | type | message
// The box ciphertext is NaCl box output without its leading zero bytes
// (authenticator first), so tweetnacl's box/box.open produce and take it as is.
import nacl from 'tweetnacl';

export const HEADER = Buffer.from([0x06, 0x01]);
const NONCE = nacl.box.nonceLength;

/** The shared box key of a Curve25519 secret key and the peer's public key. */
export function boxKey(secretKey, peerPublicKey) {
  return nacl.box.before(Uint8Array.from(peerPublicKey), Uint8Array.from(secretKey));
}

function seal(plain, key) {
  const nonce = nacl.randomBytes(NONCE);
  return { nonce: Buffer.from(nonce), box: Buffer.from(nacl.box.after(Uint8Array.from(plain), nonce, key)) };
}

function open(box, nonce, key) {
  const plain = nacl.box.open.after(Uint8Array.from(box), Uint8Array.from(nonce), key);
  if (!plain) throw new Error('packet failed authentication');
  return Buffer.from(plain);
}

/** What the phone publishes. `key` null means unsealed. */
export function sealFromPhone(type, message, key) {
  const plain = Buffer.concat([HEADER, Buffer.from([type]), Buffer.from(message)]);
  if (!key) return plain;
  const { nonce, box } = seal(plain, key);
  return Buffer.concat([nonce, box]);
}

/** Opens what the phone published; returns { type, message }. */
export function openFromPhone(payload, key) {
  const buf = Buffer.from(payload);
  let plain = buf;
  if (key) {
    if (buf.length < NONCE + nacl.box.overheadLength) throw new Error('sealed packet too short');
    plain = open(buf.subarray(NONCE), buf.subarray(0, NONCE), key);
  }
  if (plain.length < 3) throw new Error('packet shorter than three bytes');
  return { type: plain[2], message: plain.subarray(3) };
}

/** What the desktop publishes. `key` null means unsealed. */
export function sealFromDesktop(type, message, key) {
  if (!key) return Buffer.concat([HEADER, Buffer.from([type]), Buffer.from(message)]);
  const { nonce, box } = seal(Buffer.concat([Buffer.from([type]), Buffer.from(message)]), key);
  return Buffer.concat([HEADER, box, nonce]);
}

/** Opens what the desktop published; returns { type, message }. */
export function openFromDesktop(payload, key) {
  const buf = Buffer.from(payload);
  if (buf.length < 3) throw new Error('packet shorter than three bytes');
  if (buf[0] !== HEADER[0] || buf[1] !== HEADER[1]) throw new Error('packet header is not 0x06 0x01');
  if (!key) return { type: buf[2], message: buf.subarray(3) };
  if (buf.length < HEADER.length + nacl.box.overheadLength + 1 + NONCE) throw new Error('sealed packet too short');
  const plain = open(buf.subarray(2, buf.length - NONCE), buf.subarray(buf.length - NONCE), key);
  return { type: plain[0], message: plain.subarray(1) };
}
