// The sandbox's small certificate authority: one CA, server certificates for the
// broker and the two HTTPS services, the phone's client certificate, and the
// client certificates issued to desktops at pairing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import forge from 'node-forge';

const pki = forge.pki;
const DAY = 24 * 3600 * 1000;

function newRsaKey() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048,
    publicExponent: 0x10001,
    publicKeyEncoding: { type: 'spki', format: 'pem' },
    privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
  });
  return { privateKeyPem: privateKey, publicKeyPem: publicKey };
}

function randomSerial() {
  const bytes = crypto.randomBytes(16);
  bytes[0] &= 0x7f; // keep it positive
  if (bytes[0] === 0) bytes[0] = 1;
  return bytes.toString('hex');
}

function buildCertificate({ subjectCn, publicKey, issuer, signingKey, extensions, validDays }) {
  const cert = pki.createCertificate();
  cert.publicKey = publicKey;
  cert.serialNumber = randomSerial();
  const now = Date.now();
  cert.validity.notBefore = new Date(now - DAY);
  cert.validity.notAfter = new Date(now + validDays * DAY);
  cert.setSubject([
    { name: 'commonName', value: subjectCn },
    { name: 'organizationName', value: 'Vantyx Sandbox' },
  ]);
  cert.setIssuer(issuer ? issuer.subject.attributes : cert.subject.attributes);
  cert.setExtensions(extensions);
  cert.sign(signingKey, forge.md.sha256.create());
  return pki.certificateToPem(cert);
}

const SERVER_NAMES = [
  { type: 2, value: 'localhost' },
  { type: 7, ip: '127.0.0.1' },
];

/** The CA and everything it signs, with helpers to issue more. */
export class CertificateAuthority {
  constructor({ certPem, keyPem }) {
    this.certPem = certPem;
    this.keyPem = keyPem;
    this._cert = pki.certificateFromPem(certPem);
    this._key = pki.privateKeyFromPem(keyPem);
  }

  static create(commonName = 'Vantyx Sandbox CA') {
    const { privateKeyPem, publicKeyPem } = newRsaKey();
    const key = pki.privateKeyFromPem(privateKeyPem);
    const certPem = buildCertificate({
      subjectCn: commonName,
      publicKey: pki.publicKeyFromPem(publicKeyPem),
      signingKey: key,
      validDays: 3650,
      extensions: [
        { name: 'basicConstraints', cA: true, critical: true },
        { name: 'keyUsage', keyCertSign: true, cRLSign: true, critical: true },
        { name: 'subjectKeyIdentifier' },
      ],
    });
    return new CertificateAuthority({ certPem, keyPem: privateKeyPem });
  }

  _issue(subjectCn, publicKeyPem, usage) {
    const extensions = [
      { name: 'basicConstraints', cA: false, critical: true },
      { name: 'keyUsage', digitalSignature: true, keyEncipherment: true, critical: true },
      { name: 'extKeyUsage', serverAuth: usage === 'server', clientAuth: usage === 'client' },
      { name: 'subjectKeyIdentifier' },
      { name: 'authorityKeyIdentifier', keyIdentifier: this._cert.generateSubjectKeyIdentifier().getBytes() },
    ];
    if (usage === 'server') extensions.push({ name: 'subjectAltName', altNames: SERVER_NAMES });
    return buildCertificate({
      subjectCn,
      publicKey: pki.publicKeyFromPem(publicKeyPem),
      issuer: this._cert,
      signingKey: this._key,
      validDays: usage === 'server' ? 825 : 365,
      extensions,
    });
  }

  /** A server certificate for localhost and 127.0.0.1 with a fresh key. */
  issueServer(commonName) {
    const { privateKeyPem, publicKeyPem } = newRsaKey();
    return { certPem: this._issue(commonName, publicKeyPem, 'server'), keyPem: privateKeyPem };
  }

  /** A client certificate with a fresh key. */
  issueClientWithKey(commonName) {
    const { privateKeyPem, publicKeyPem } = newRsaKey();
    return { certPem: this._issue(commonName, publicKeyPem, 'client'), keyPem: privateKeyPem };
  }

  /**
   * A client certificate for a public key that someone else holds. Throws when
   * the PEM text is not an RSA public key.
   */
  issueClientForKey(commonName, publicKeyPem) {
    const key = crypto.createPublicKey(publicKeyPem);
    if (key.asymmetricKeyType !== 'rsa') throw new Error('not an RSA public key');
    if (key.asymmetricKeyDetails.modulusLength < 2048) throw new Error('RSA key shorter than 2048 bits');
    const spkiPem = key.export({ type: 'spki', format: 'pem' });
    return this._issue(commonName, spkiPem, 'client');
  }
}

export const PHONE_IDENTITY = 'vantyx-sandbox-phone';

const FILES = {
  caCert: 'ca.pem',
  caKey: 'ca-key.pem',
  brokerCert: 'broker.pem',
  brokerKey: 'broker-key.pem',
  pairingCert: 'pairing.pem',
  pairingKey: 'pairing-key.pem',
  storeCert: 'objectstore.pem',
  storeKey: 'objectstore-key.pem',
  phoneCert: 'phone.pem',
  phoneKey: 'phone-key.pem',
};

/**
 * Loads the certificate set from DIR/certs, making it at first start. Returns
 * the CA object and the absolute paths and contents of every file.
 */
export function ensureCertificates(stateDir) {
  const dir = path.join(stateDir, 'certs');
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  const p = Object.fromEntries(Object.entries(FILES).map(([k, f]) => [k, path.join(dir, f)]));
  const complete = Object.values(p).every((f) => fs.existsSync(f));
  let ca;
  if (complete) {
    ca = new CertificateAuthority({
      certPem: fs.readFileSync(p.caCert, 'utf8'),
      keyPem: fs.readFileSync(p.caKey, 'utf8'),
    });
  } else {
    ca = CertificateAuthority.create();
    const write = (file, text, mode = 0o644) => fs.writeFileSync(file, text, { mode });
    write(p.caCert, ca.certPem);
    write(p.caKey, ca.keyPem, 0o600);
    const pairs = [
      ['broker', ca.issueServer('Vantyx Sandbox Relay')],
      ['pairing', ca.issueServer('Vantyx Sandbox Pairing')],
      ['store', ca.issueServer('Vantyx Sandbox Object Store')],
      ['phone', ca.issueClientWithKey(PHONE_IDENTITY)],
    ];
    for (const [name, { certPem, keyPem }] of pairs) {
      write(p[`${name}Cert`], certPem);
      write(p[`${name}Key`], keyPem, 0o600);
    }
  }
  const read = (k) => fs.readFileSync(p[k], 'utf8');
  return {
    ca,
    paths: p,
    caPem: read('caCert'),
    broker: { cert: read('brokerCert'), key: read('brokerKey') },
    pairing: { cert: read('pairingCert'), key: read('pairingKey') },
    store: { cert: read('storeCert'), key: read('storeKey') },
    phone: { cert: read('phoneCert'), key: read('phoneKey') },
  };
}
