// Profile pictures of the phone's contacts and groups, served by the object
// store under /pictures/ to holders of a sandbox client certificate, like
// every other object. Besides the portraits there are a few pictures that a
// desktop must refuse to show, for tests: bytes that are no picture, a PNG
// that declares a size far beyond any avatar, and a body of several MiB.
import { hostilePictures } from './hostile.js';
import { crc32, png } from './media.js';

const PALETTE = [
  [236, 112, 99], [93, 173, 226], [88, 214, 141], [244, 208, 63], [175, 122, 197],
  [72, 201, 176], [235, 152, 78], [133, 146, 158],
];

/** A simple portrait: head and shoulders on a coloured ground; `tone` picks the colours. */
export function portrait(size, tone) {
  const ground = PALETTE[tone % PALETTE.length];
  const shirt = PALETTE[(tone * 3 + 2) % PALETTE.length].map((c) => Math.round(c * 0.7));
  const skin = [[255, 219, 172], [241, 194, 125], [224, 172, 105], [198, 134, 66], [141, 85, 36]][tone % 5];
  return png(size, size, (x, y) => {
    const head = Math.hypot(x - size * 0.5, y - size * 0.4) < size * 0.2;
    const body = Math.hypot((x - size * 0.5) / 1.4, y - size * 1.02) < size * 0.38;
    if (head) return skin;
    if (body) return shirt;
    const t = y / size;
    return ground.map((c) => Math.round(c * (1 - 0.25 * t) + 255 * 0.25 * t));
  });
}

/** A group's picture: three heads side by side. */
export function groupPicture(size, tone) {
  const ground = PALETTE[(tone + 4) % PALETTE.length];
  return png(size, size, (x, y) => {
    for (const [cx, shade] of [[0.27, 0], [0.73, 1], [0.5, 2]]) {
      const head = Math.hypot(x - size * cx, y - size * 0.45) < size * 0.13;
      const body = Math.hypot((x - size * cx) / 1.3, y - size * 0.88) < size * 0.22;
      const c = [255 - 40 * shade, 240 - 30 * shade, 230 - 20 * shade];
      if (head || body) return c;
    }
    return ground;
  });
}

/** A well-formed PNG header declaring width × height, over the pixels of a 2 × 2 picture. */
export function declaredOnly(width, height) {
  const out = Buffer.from(png(2, 2, () => [0, 0, 0]));
  // Signature (8), then the IHDR chunk: length (4), type (4), width, height, ...
  out.writeUInt32BE(width, 16);
  out.writeUInt32BE(height, 20);
  out.writeUInt32BE(crc32(out.subarray(12, 29)), 29);
  return out;
}

/** The fixed pictures a desktop must refuse, by name under /pictures/test/. */
export function refusedPictures() {
  return new Map([
    ['test/garbage.png', Buffer.from('this is not a picture at all, only text that says so\n'.repeat(20))],
    ['test/huge.png', declaredOnly(30000, 30000)],
    ['test/heavy.png', Buffer.concat([png(4, 4, () => [200, 0, 0]), Buffer.alloc(6 * 1024 * 1024, 7)])],
  ]);
}

/** The path (under /pictures/) of a contact's or a group's picture. */
export function picturePath(kind, id) {
  return `${kind}/${id}.png`;
}

/**
 * Every picture the data set refers to, by path under /pictures/: a portrait
 * for each contact with a picture, one for each group with a picture, the
 * refused ones, a few spare portraits (test/portrait-N.png) for tests, and
 * the hostile contact's picture.
 */
export function datasetPictures(dataset) {
  const out = refusedPictures();
  dataset.contacts.forEach((c, i) => {
    if (c.picturePath) out.set(c.picturePath, portrait(128, i));
  });
  dataset.groups.forEach((g, i) => {
    if (g.picturePath) out.set(g.picturePath, groupPicture(128, i));
  });
  for (let n = 0; n < 6; n++) out.set(`test/portrait-${n}.png`, portrait(96, n + 1));
  for (const [path, bytes] of hostilePictures()) out.set(path, bytes);
  return out;
}
