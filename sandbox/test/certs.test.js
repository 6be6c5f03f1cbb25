// The sandbox CA and the certificates it issues.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CertificateAuthority, ensureCertificates } from '../src/certs.js';
import { rsaKeyPair } from './helpers.js';

describe('sandbox certificates', () => {
  let dir;
  let certs;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-certs-'));
    certs = ensureCertificates(dir);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('issues a client certificate that verifies against the CA and carries the given RSA key', () => {
    const { publicKey } = rsaKeyPair();
    const pem = certs.ca.issueClientForKey('vxdesktop1', publicKey);
    const cert = new crypto.X509Certificate(pem);
    const ca = new crypto.X509Certificate(certs.caPem);
    assert.ok(cert.verify(ca.publicKey));
    assert.ok(cert.checkIssued(ca));
    assert.deepEqual(
      cert.publicKey.export({ type: 'spki', format: 'der' }),
      crypto.createPublicKey(publicKey).export({ type: 'spki', format: 'der' }),
    );
    assert.match(cert.subject, /CN=vxdesktop1/);
    assert.ok(cert.keyUsage.includes('1.3.6.1.5.5.7.3.2'), 'client authentication usage');
    assert.equal(cert.ca, false);
  });

  it('does not verify a certificate against a different CA', () => {
    const other = CertificateAuthority.create('Someone else');
    const pem = other.issueClientForKey('intruder', rsaKeyPair().publicKey);
    assert.ok(!new crypto.X509Certificate(pem).verify(new crypto.X509Certificate(certs.caPem).publicKey));
  });

  it('refuses keys that are not RSA or too short', () => {
    const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({ type: 'spki', format: 'pem' });
    assert.throws(() => certs.ca.issueClientForKey('x', ec), /RSA/);
    const small = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 }).publicKey.export({ type: 'spki', format: 'pem' });
    assert.throws(() => certs.ca.issueClientForKey('x', small), /2048/);
    assert.throws(() => certs.ca.issueClientForKey('x', 'not a key'));
  });

  it('gives every server certificate localhost and 127.0.0.1, signed directly by the CA', () => {
    const ca = new crypto.X509Certificate(certs.caPem);
    for (const s of [certs.broker, certs.pairing, certs.store]) {
      const c = new crypto.X509Certificate(s.cert);
      assert.ok(c.verify(ca.publicKey));
      assert.equal(c.checkHost('localhost'), 'localhost');
      assert.equal(c.checkIP('127.0.0.1'), '127.0.0.1');
      assert.ok(crypto.createPrivateKey(s.key).asymmetricKeyType === 'rsa');
    }
  });

  it('keeps the same CA on a second start of the same state folder', () => {
    const again = ensureCertificates(dir);
    assert.equal(again.caPem, certs.caPem);
    assert.equal(again.phone.cert, certs.phone.cert);
  });
});
