// The byte-level building blocks: the file cipher, the relay envelope in both
// directions, and the certificate packet.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import nacl from 'tweetnacl';
import { buildPacket, parsePacket, KIND_DEVICE } from '../src/certpacket.js';
import { boxKey, openFromDesktop, openFromPhone, sealFromDesktop, sealFromPhone } from '../src/envelope.js';
import { salsa20Xor } from '../src/salsa20.js';
import { encode } from '../src/schema.js';

describe('file cipher (Salsa20, 8-byte nonce, counter from 0)', () => {
  it('matches the published 256-bit key vector (key 80 00..00, IV 0)', () => {
    const key = Buffer.alloc(32);
    key[0] = 0x80;
    const stream = salsa20Xor(Buffer.alloc(64), key, Buffer.alloc(8));
    assert.equal(
      stream.toString('hex'),
      'e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844'
        + 'b22c97559e2723c7cbbd3fe4fc8d9a0744652a83e72a9c461876af4d7ef1a117',
    );
  });

  it('matches a reference implementation across block boundaries with a non-zero nonce', () => {
    // Reference bytes from libsodium's crypto_stream_salsa20_xor_ic with ic = 0.
    const key = Buffer.from([...Array(32).keys()]);
    const nonce = Buffer.from([0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7]);
    const plain = Buffer.from([...Array(150).keys()]);
    const expected = '15c063fdf789fc749e7e001ad3f655fed72e3a070ba471466c65f5f9e60268f2f195c6a2dc251c5e233258297d4aa63d'
      + '070be600319124877c7ddc4e643953651ed80b551fbdf8d67108357ff90af787e9d2de6a0e1a541b30b64af011f7b9ade8'
      + 'd805fedb6dac0a647bbf2e06a89c0e0ee066659cd252383ed889fd60ee643024638e06f64014d239e9a2f0f9d2fe68fd25c446dd7a';
    const cipher = salsa20Xor(plain, key, nonce);
    assert.equal(cipher.toString('hex'), expected);
    assert.deepEqual(salsa20Xor(cipher, key, nonce), plain);
  });

  it('keeps the length (empty and one-byte files) and refuses wrong key or nonce sizes', () => {
    const key = Buffer.alloc(32, 1);
    const nonce = Buffer.alloc(8, 2);
    assert.equal(salsa20Xor(Buffer.alloc(0), key, nonce).length, 0);
    assert.equal(salsa20Xor(Buffer.from([7]), key, nonce).length, 1);
    assert.throws(() => salsa20Xor(Buffer.alloc(4), Buffer.alloc(16), nonce));
    assert.throws(() => salsa20Xor(Buffer.alloc(4), key, Buffer.alloc(24)));
  });
});

describe('relay envelope', () => {
  const desktop = nacl.box.keyPair();
  const phone = nacl.box.keyPair();
  const desktopKey = boxKey(desktop.secretKey, phone.publicKey);
  const phoneKey = boxKey(phone.secretKey, desktop.publicKey);
  const contactRequest = encode('ContactRequest', { from: 0 });

  it('lays out unsealed desktop packets as 06 01 type message', () => {
    assert.deepEqual(sealFromDesktop(3, contactRequest, null), Buffer.from([0x06, 0x01, 0x03, 0x10, 0x00]));
    assert.deepEqual(openFromDesktop(Buffer.from([0x06, 0x01, 0x03, 0x10, 0x00]), null), { type: 3, message: Buffer.from([0x10, 0x00]) });
  });

  it('puts the nonce last in sealed desktop packets and first in sealed phone packets', () => {
    const fromDesktop = sealFromDesktop(3, contactRequest, desktopKey);
    assert.equal(fromDesktop.length, 45);
    assert.deepEqual(fromDesktop.subarray(0, 2), Buffer.from([0x06, 0x01]));
    const nonce = fromDesktop.subarray(fromDesktop.length - 24);
    const plain = nacl.box.open.after(fromDesktop.subarray(2, fromDesktop.length - 24), nonce, phoneKey);
    assert.deepEqual(Buffer.from(plain), Buffer.from([0x03, 0x10, 0x00]));
    assert.deepEqual(openFromDesktop(fromDesktop, phoneKey), { type: 3, message: Buffer.from([0x10, 0x00]) });

    const fromPhone = sealFromPhone(2, Buffer.from([0x0a, 0x00]), phoneKey);
    const opened = nacl.box.open.after(fromPhone.subarray(24), fromPhone.subarray(0, 24), desktopKey);
    assert.deepEqual(Buffer.from(opened), Buffer.from([0x06, 0x01, 0x02, 0x0a, 0x00]));
    assert.deepEqual(openFromPhone(fromPhone, desktopKey), { type: 2, message: Buffer.from([0x0a, 0x00]) });
  });

  it('uses a fresh nonce per packet and rejects a flipped byte', () => {
    const a = sealFromDesktop(3, contactRequest, desktopKey);
    const b = sealFromDesktop(3, contactRequest, desktopKey);
    assert.notDeepEqual(a.subarray(-24), b.subarray(-24));
    for (const at of [2, 10, 20]) {
      const bad = Buffer.from(a);
      bad[at] ^= 1;
      assert.throws(() => openFromDesktop(bad, phoneKey), /authentication/);
    }
    const p = sealFromPhone(1, Buffer.from([1, 2, 3]), phoneKey);
    p[p.length - 1] ^= 0x80;
    assert.throws(() => openFromPhone(p, desktopKey), /authentication/);
    assert.throws(() => openFromPhone(Buffer.alloc(20), desktopKey), /too short/);
  });
});

describe('certificate packet', () => {
  it('round-trips attributes after the 97-byte header and verifies its signature', () => {
    const signer = nacl.sign.keyPair();
    const E = Buffer.alloc(32, 9);
    const bytes = buildPacket({ kind: KIND_DEVICE, attributes: { t: 'abc', E }, signingSecretKey: signer.secretKey });
    assert.equal(bytes.length, 97 + 2 + 3 + 2 + 32);
    const p = parsePacket(bytes);
    assert.equal(p.attributes.get('t').toString('utf8'), 'abc');
    assert.deepEqual(p.attributes.get('E'), E);
    assert.equal(p.kind, KIND_DEVICE);
    assert.ok(p.verify(signer.publicKey));
    const tampered = Buffer.from(bytes);
    tampered[100] ^= 1;
    assert.ok(!parsePacket(tampered).verify(signer.publicKey));
  });

  it('reads a bare header, empty and truncated values, and fails on a lone tag byte', () => {
    assert.equal(parsePacket(Buffer.alloc(97)).attributes.size, 0);
    const header = Buffer.alloc(97);
    const empty = parsePacket(Buffer.concat([header, Buffer.from([0x74, 0])]));
    assert.equal(empty.attributes.get('t').length, 0);
    const short = parsePacket(Buffer.concat([header, Buffer.from([0x45, 32, 1, 2, 3])]));
    assert.deepEqual(short.attributes.get('E'), Buffer.from([1, 2, 3]));
    assert.throws(() => parsePacket(Buffer.concat([header, Buffer.from([0x74])])));
  });
});
