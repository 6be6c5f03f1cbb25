// The object store's range answers: which part of an object a Range header asks for.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { parseRange } from '../src/objectstore.js';

describe('object store ranges', () => {
  const cases = [
    ['no header', undefined, 100, undefined],
    ['from an offset to the end', 'bytes=40-', 100, { start: 40, end: 99 }],
    ['a closed range', 'bytes=10-19', 100, { start: 10, end: 19 }],
    ['an end past the object', 'bytes=90-500', 100, { start: 90, end: 99 }],
    ['the last bytes', 'bytes=-30', 100, { start: 70, end: 99 }],
    ['a start at the end', 'bytes=100-', 100, null],
    ['an end before the start', 'bytes=20-10', 100, null],
    ['several ranges (ignored)', 'bytes=0-1,5-6', 100, undefined],
    ['another unit (ignored)', 'items=0-1', 100, undefined],
  ];
  for (const [name, header, size, expected] of cases) {
    it(name, () => assert.deepEqual(parseRange(header, size), expected));
  }
});
