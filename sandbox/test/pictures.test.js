// The data set's pictures: every picture address it gives points at a picture
// the object store holds, and the rest of the data set stays as it was.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { buildDataset } from '../src/dataset.js';
import { datasetPictures } from '../src/pictures.js';

const BASE = 'https://127.0.0.1:4443/';
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47]);
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xdb]); // the hostile contact's

describe('data set pictures', () => {
  const withPictures = buildDataset({ seed: 4242, baseTime: 1_700_000_000_000, pictureBaseUrl: BASE });
  const without = buildDataset({ seed: 4242, baseTime: 1_700_000_000_000 });
  const pictures = datasetPictures(withPictures);

  it('every address names a PNG (or a JPEG) the store holds', () => {
    const urls = [
      ...withPictures.contacts.map((c) => c.profileUrl),
      ...withPictures.groups.map((g) => g.profileUrl),
      ...withPictures.groups.flatMap((g) => g.participants.map((p) => p.profileUrl)),
    ].filter(Boolean);
    assert.ok(urls.length > 20);
    for (const url of urls) {
      assert.ok(url.startsWith(`${BASE}pictures/`), url);
      const bytes = pictures.get(url.slice(`${BASE}pictures/`.length));
      assert.ok(bytes, url);
      assert.deepEqual(bytes.subarray(0, 4), url.endsWith('.jpg') ? JPEG : PNG);
    }
    assert.ok(withPictures.groups.some((g) => g.profileUrl) && withPictures.groups.some((g) => !g.profileUrl));
    assert.ok(withPictures.contacts.some((c) => !c.profileUrl));
  });

  it('keeps everything else of the data set', () => {
    const strip = (d) => JSON.stringify({
      contacts: d.contacts.map(({ profileUrl, picturePath, ...rest }) => rest),
      messages: [...d.conversations.values()].map((c) => c.messages.map((m) => [m.globalID, m.text, m.creationTime])),
    });
    assert.equal(strip(withPictures), strip(without));
    assert.ok(without.contacts.every((c) => !c.picturePath));
  });
});
