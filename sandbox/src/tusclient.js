// A small tus 1.0.0 client (creation + PATCH) and a GET helper, both over
// mutual TLS. Used by the phone and by the tests.
import https from 'node:https';

const CHUNK = 10 * 1024 * 1024;

function request(url, { method, headers = {}, body, tls }) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ...tls }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Uploads `data`; resolves to the upload URL (absolute). */
export async function tusUpload(endpoint, data, { tls, filename = 'upload' } = {}) {
  const created = await request(endpoint, {
    method: 'POST',
    tls,
    headers: {
      'Tus-Resumable': '1.0.0',
      'Upload-Length': String(data.length),
      'Upload-Metadata': `filename ${Buffer.from(filename, 'utf8').toString('base64')}`,
      'Content-Length': '0',
    },
  });
  if (created.status < 200 || created.status > 299) {
    throw new Error(`tus creation refused: ${created.status} ${created.body.toString()}`);
  }
  const location = created.headers.location;
  if (!location) throw new Error('tus creation answered without a location');
  const uploadUrl = new URL(location.split(',')[0].trim(), endpoint).toString();
  let offset = 0;
  while (offset < data.length) {
    const piece = data.subarray(offset, Math.min(offset + CHUNK, data.length));
    const res = await request(uploadUrl, {
      method: 'PATCH',
      tls,
      headers: {
        'Tus-Resumable': '1.0.0',
        'Upload-Offset': String(offset),
        'Content-Type': 'application/offset+octet-stream',
        'Content-Length': String(piece.length),
      },
      body: piece,
    });
    if (res.status < 200 || res.status > 299) throw new Error(`tus PATCH refused: ${res.status} ${res.body.toString()}`);
    const next = Number(String(res.headers['upload-offset']).split(',')[0]);
    if (next !== offset + piece.length) throw new Error(`tus offset ${next} after sending up to ${offset + piece.length}`);
    offset = next;
  }
  return uploadUrl;
}

/** GET over mutual TLS; resolves to { status, headers, body }. */
export function httpsGet(url, { tls } = {}) {
  return request(url, { method: 'GET', tls });
}

/** The last path segment of an upload URL: the object address. */
export function objectAddress(uploadUrl) {
  const segments = new URL(uploadUrl).pathname.split('/').filter(Boolean);
  return segments[segments.length - 1] || '';
}
