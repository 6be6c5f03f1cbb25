// Small, deterministic media files for the phone's data set: PNG images, a
// one-page PDF and an uncompressed AVI video.
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

/** An RGB PNG; pixel(x, y) returns [r, g, b]. */
export function png(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let at = 0;
  for (let y = 0; y < height; y++) {
    raw[at++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      raw[at++] = r;
      raw[at++] = g;
      raw[at++] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A landscape-like picture: sky gradient, a sun and hills, tinted by `hue` (0..2). */
export function pictureRgb(width, height, hue = 0) {
  return (x, y) => {
    const sun = Math.hypot(x - width * 0.7, y - height * 0.3) < height * 0.12;
    const hill = y > height * (0.65 + 0.1 * Math.sin((x / width) * Math.PI * 2 + hue));
    if (sun) return [255, 214, 64];
    if (hill) return hue === 1 ? [70, 120, 60] : [40 + 20 * hue, 140 - 30 * hue, 70];
    const t = y / height;
    const base = [[90, 160, 230], [230, 140, 90], [120, 110, 200]][hue % 3];
    return base.map((c) => Math.round(c * (1 - 0.4 * t) + 255 * 0.4 * t));
  };
}

/** A one-page PDF with a few lines of text. */
export function pdf(title, lines) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);
  const text = [`BT /F1 20 Tf 72 760 Td (${esc(title)}) Tj ET`,
    ...lines.map((l, i) => `BT /F1 12 Tf 72 ${720 - i * 18} Td (${esc(l)}) Tj ET`)].join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${Buffer.byteLength(text, 'latin1')} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function fourcc(s) {
  return Buffer.from(s, 'ascii');
}
function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
}
function u16(v) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(v);
  return b;
}
function chunk(id, data) {
  const pad = data.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0);
  return Buffer.concat([fourcc(id), u32(data.length), data, pad]);
}
function list(type, parts) {
  const data = Buffer.concat([fourcc(type), ...parts]);
  return Buffer.concat([fourcc('LIST'), u32(data.length), data]);
}

/**
 * An uncompressed 24-bit AVI: a ball moving over a gradient. Width must be a
 * multiple of 4 so that rows need no padding.
 */
export function avi({ width = 64, height = 48, frames = 24, fps = 12 } = {}) {
  const frameSize = width * height * 3;
  const frameData = [];
  for (let f = 0; f < frames; f++) {
    const buf = Buffer.alloc(frameSize);
    const cx = (f / frames) * width;
    const cy = height / 2 + Math.sin((f / frames) * Math.PI * 2) * height * 0.3;
    for (let row = 0; row < height; row++) {
      const y = height - 1 - row; // bottom-up rows
      for (let x = 0; x < width; x++) {
        const i = (row * width + x) * 3;
        const ball = Math.hypot(x - cx, y - cy) < 6;
        // BGR order
        buf[i] = ball ? 40 : 200 - y * 2;
        buf[i + 1] = ball ? 60 : 120 + x;
        buf[i + 2] = ball ? 230 : 60;
      }
    }
    frameData.push(buf);
  }
  const avih = Buffer.concat([
    u32(Math.round(1e6 / fps)), u32(frameSize * fps), u32(0), u32(0x10), u32(frames), u32(0), u32(1),
    u32(frameSize), u32(width), u32(height), u32(0), u32(0), u32(0), u32(0),
  ]);
  const strh = Buffer.concat([
    fourcc('vids'), fourcc('DIB '), u32(0), u16(0), u16(0), u32(0), u32(1), u32(fps), u32(0), u32(frames),
    u32(frameSize), u32(0xffffffff), u32(0), u16(0), u16(0), u16(width), u16(height),
  ]);
  const strf = Buffer.concat([
    u32(40), u32(width), u32(height), u16(1), u16(24), u32(0), u32(frameSize), u32(0), u32(0), u32(0), u32(0),
  ]);
  const hdrl = list('hdrl', [chunk('avih', avih), list('strl', [chunk('strh', strh), chunk('strf', strf)])]);
  const frameChunks = frameData.map((d) => chunk('00db', d));
  const movi = list('movi', frameChunks);
  const index = [];
  let offset = 4; // from the 'movi' fourcc
  for (const c of frameChunks) {
    index.push(Buffer.concat([fourcc('00db'), u32(0x10), u32(offset), u32(frameSize)]));
    offset += c.length;
  }
  const idx1 = chunk('idx1', Buffer.concat(index));
  const body = Buffer.concat([fourcc('AVI '), hdrl, movi, idx1]);
  return Buffer.concat([fourcc('RIFF'), u32(body.length), body]);
}
