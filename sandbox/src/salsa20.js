// The file cipher: plain Salsa20/20 with a 64-bit nonce and a 64-bit block
// counter starting at 0 (not XSalsa20). Encryption and decryption are the
// same XOR. tweetnacl's low-level salsa20 stream is exactly this primitive.
import nacl from 'tweetnacl';

export function salsa20Xor(data, key, nonce) {
  if (key.length !== 32) throw new Error('file key must be 32 bytes');
  if (nonce.length !== 8) throw new Error('file nonce must be 8 bytes');
  const input = Uint8Array.from(data);
  const out = new Uint8Array(input.length);
  nacl.lowlevel.crypto_stream_salsa20_xor(out, 0, input, 0, input.length, Uint8Array.from(nonce), Uint8Array.from(key));
  return Buffer.from(out.buffer, out.byteOffset, out.length);
}
