// The phone's data sets: the large one adds to the default one and has the
// shape the memory benchmark relies on.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { buildDataset, LARGE_CONVERSATIONS, LARGE_MESSAGES_EACH, LONG_CONVERSATION_NAME, LONG_HISTORY } from '../src/dataset.js';

const baseTime = Date.UTC(2026, 0, 15, 12, 0, 0);

function summary(data) {
  return [...data.conversations.values()].map((c) => ({
    id: c.id,
    name: c.name,
    unread: c.unreadCount,
    messages: c.messages.map((m) => [m.globalID, m.creationTime, m.text]),
  }));
}

describe('data sets', () => {
  it('the large set keeps the default conversations as they are', () => {
    const plain = buildDataset({ seed: 4242, baseTime });
    const large = buildDataset({ seed: 4242, baseTime, dataset: 'large' });
    assert.deepEqual(summary(large).slice(0, plain.conversations.size), summary(plain));
    assert.deepEqual(buildDataset({ seed: 4242, baseTime, dataset: 'default' }).contacts, plain.contacts);
  });

  it('the large set has 600 conversations, one of 10,000 messages that is the newest', () => {
    const large = buildDataset({ seed: 4242, baseTime, dataset: 'large' });
    const convs = [...large.conversations.values()];
    assert.equal(convs.length, LARGE_CONVERSATIONS);
    const long = convs.filter((c) => c.messages.length === LONG_HISTORY);
    assert.equal(long.length, 1);
    assert.equal(long[0].name, LONG_CONVERSATION_NAME);
    const added = convs.slice(buildDataset({ seed: 4242, baseTime }).conversations.size);
    assert.ok(added.filter((c) => c !== long[0]).every((c) => c.messages.length === LARGE_MESSAGES_EACH));
    const newest = (c) => c.messages[c.messages.length - 1].creationTime;
    assert.ok(convs.every((c) => c === long[0] || newest(c) < newest(long[0])));
    assert.ok(newest(long[0]) <= baseTime);
    // Oldest first, and no two messages of the long history at the same time.
    const times = long[0].messages.map((m) => m.creationTime);
    assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]));
    // Every conversation has a contact the contact list names.
    const pins = new Set(large.contacts.map((c) => String(c.vxPin).padStart(10, '0')));
    assert.ok(convs.filter((c) => c.kind === 'contact').every((c) => pins.has(c.id)));
  });

  it('refuses an unknown data set', () => {
    assert.throws(() => buildDataset({ dataset: 'huge' }), /unknown data set huge/);
  });
});
