// The phone's deterministic data set: contacts, groups and their histories.
// Everything is derived from a seed; times are laid out backwards from a
// base time, so the same seed and base give the same data set.
import { png, pictureRgb, pdf, avi } from './media.js';
import { picturePath } from './pictures.js';
import { addHostileContact } from './hostile.js';

export function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (arr) => arr[Math.floor(next() * arr.length)],
    chance: (p) => next() < p,
    hex: (bytes) => Array.from({ length: bytes }, () => Math.floor(next() * 256).toString(16).padStart(2, '0')).join(''),
    bytes: (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(next() * 256))),
  };
}

export const CONTACT_NAMES = [
  'Amara Okafor', 'Bruno Lindqvist', 'Chiara Bellandi', 'Dmitri Volkov', 'Elif Aydın', 'Farid Haddad',
  'Greta Holm', 'Hiro Tanabe', 'Ines Carvalho', 'Jonas Weber', 'Kalani Kahale', 'Lena Novak',
  'Mateo Ruiz', 'Nadia Benali', 'Oskar Nyberg', 'Priya Raman', 'Quentin Marchal', 'Rosa Delgado',
  'Sven Aalto', 'Tamar Levi', 'Ugo Ferrante', 'Vera Kuznetsova', 'Wen Li', 'Ximena Ortega',
  'Yusuf Demir', 'Zofia Kowalska', 'anna maria', 'Björn Æsirson', 'Chloé Dubois', 'Dana Whitfield',
];
const SERVERS = ['north.vantyx.example', 'south.vantyx.example'];
const ORGS = ['Helix Labs', 'Northwind Clinic', 'Orbit Freight', 'City Library', ''];
export const GROUP_NAMES = [
  'Family', 'Weekend hikers', 'Project Atlas', 'Book club', 'Flat 4B', 'Volunteers', 'Release crew', 'Football Sundays',
];

const LINES = [
  'Hi! How are you?', 'On my way.', 'Running ten minutes late, sorry', 'Sounds good to me 👍',
  'Can you send me the address?', 'Call me when you get this: +1 202 555 0143',
  'The slides are here: https://docs.example.org/atlas/slides', 'Did you see the match yesterday?',
  'Lunch tomorrow at 12:30?', 'Thanks a lot!', 'I will check and get back to you.', 'Happy birthday!! 🎂🎉',
  'Meeting moved to room 3.14', 'Here is the tracking link https://parcel.example.com/t/8842-XK',
  'Let me know if you need anything else.', 'Great news, congratulations!',
  'Reminder: bring your ID card', 'Can we reschedule to Friday?', 'ok', 'Yes, that works.',
  'Please call the office at (030) 555 0199 before 5pm.', 'The build is green again ✅',
  'Photos from the trip are up at www.example.net/album/42', 'Who is bringing snacks?',
  'I am at the station now', 'Good night 🌙', 'Noted.', 'Here is a longer message to check wrapping: the quick brown fox jumps over the lazy dog, again and again, until the line has to break somewhere sensible.',
  'Agreed', 'Let us talk tomorrow', 'Mail me at someone@example.org', 'Where are we meeting?',
];
const GROUP_STATUS_LINES = (actor, group) => [
  `${actor} created the group "${group}"`, `${actor} added you`, `${actor} changed the group description`,
];

export const STATUS_SENT = 10;
export const STATUS_DELIVERED = 8;
export const STATUS_READ = 9;

export function contactConversationId(vxPin) {
  return String(vxPin).padStart(10, '0');
}

// The large data set adds contact conversations on top of the default one
// until there are this many, 20 messages each, and one of them holds a long
// history (LONG_HISTORY messages, the newest conversation of all).
export const DATASETS = ['default', 'large'];
export const LARGE_CONVERSATIONS = 600;
export const LARGE_MESSAGES_EACH = 20;
export const LONG_HISTORY = 10_000;
export const LONG_CONVERSATION_NAME = 'Ada Longfellow';
const FIRST_NAMES = [
  'Alma', 'Bela', 'Cyril', 'Dora', 'Emil', 'Fenna', 'Gil', 'Hana', 'Ivo', 'Jana', 'Kai', 'Lior', 'Mira', 'Nils',
  'Olga', 'Pavel', 'Rhea', 'Sami', 'Tove', 'Ulla', 'Viggo', 'Wanda', 'Yara', 'Zeno',
];
const LAST_NAMES = [
  'Abara', 'Brandt', 'Costa', 'Dahl', 'Eriksen', 'Fabbri', 'Gomez', 'Horvat', 'Ilves', 'Jansen', 'Keller',
  'Laine', 'Moreau', 'Nagy', 'Ortiz', 'Petrov', 'Quinn', 'Rossi', 'Sato', 'Toth', 'Urban', 'Varga', 'Wolff',
];

/**
 * Builds the data set. Returns { contacts, groups, conversations (Map id ->
 * conversation), files (list of dataset file records to upload) }.
 * With `pictureBaseUrl` (the object store's address as the desktop reaches
 * it), contacts that have a picture and every other group get one under
 * pictureBaseUrl + "pictures/"; without it contacts keep addresses of a
 * picture host that is not part of the sandbox.
 * `dataset` 'large' adds the conversations of the memory benchmark; the
 * default data set comes out the same either way. Each data set has the
 * hostile contact of hostile.js; `pipePath` names the named pipe its name's
 * <img> points at.
 */
export function buildDataset({ seed = 4242, baseTime = Date.now(), pictureBaseUrl, dataset = 'default', pipePath } = {}) {
  if (!DATASETS.includes(dataset)) throw new Error(`unknown data set ${dataset}`);
  const r = rng(seed);
  const day = 24 * 3600 * 1000;
  const idFor = () => r.hex(16);

  const pictureUrl = (path) => `${pictureBaseUrl}pictures/${path}`;
  const contacts = CONTACT_NAMES.map((name, i) => {
    const vxPin = i === 17 ? 420000000001 : 5550100 + i * 37; // one identifier longer than ten digits
    const path = i % 3 === 0 || !pictureBaseUrl ? undefined : picturePath('u', vxPin);
    return {
      vxPin,
      name,
      profileUrl: i % 3 === 0 ? '' : path ? pictureUrl(path) : `https://avatars.example.org/u/${vxPin}.png`,
      picturePath: path,
      serverName: SERVERS[i % SERVERS.length],
      orgName: ORGS[i % ORGS.length],
      status: i % 4,
      hasConversation: i % 4 !== 3 || i === 27, // about a quarter without conversation
    };
  });

  const conversations = new Map();
  const files = [];

  const newConversation = (fields) => {
    const conv = { messages: [], isMute: false, unreadCount: 0, tombstones: new Set(), cleared: false, ...fields };
    conversations.set(conv.id, conv);
    return conv;
  };

  const makeMessage = (conv, fields) => ({
    globalID: idFor(),
    uuid: `${r.hex(4)}-${r.hex(2)}-${r.hex(2)}-${r.hex(2)}-${r.hex(6)}`,
    text: '',
    isReceived: false,
    isGroupMessage: conv.kind === 'group',
    isStatus: false,
    type: 0,
    status: 0,
    ...fields,
  });

  const fileMessage = (conv, kind, index, when, isReceived, senderName) => {
    let content;
    let fileName;
    let fileType;
    let thumbnail;
    if (kind === 'image') {
      content = png(640, 400, pictureRgb(640, 400, index % 3));
      thumbnail = png(96, 60, pictureRgb(96, 60, index % 3));
      fileName = `IMG_20240${index + 1}12_${1000 + index}.png`;
      fileType = 0;
    } else if (kind === 'pdf') {
      content = pdf('Atlas quarterly report', ['Revenue is up.', 'Costs are down.', 'Questions to Greta.']);
      fileName = 'atlas-quarterly-report.pdf';
      fileType = 3;
    } else {
      content = avi();
      thumbnail = png(64, 48, pictureRgb(64, 48, 2));
      fileName = 'bouncing-ball.avi';
      fileType = 1;
    }
    const file = {
      content,
      fileName,
      fileType,
      thumbnail,
      key: r.bytes(32),
      nonce: r.bytes(8),
      mediaUrl: '',
    };
    files.push(file);
    return makeMessage(conv, {
      creationTime: when,
      isReceived,
      senderName,
      isFile: true,
      file,
      text: kind === 'image' ? 'Look at this view' : '',
      caption: kind === 'image' ? 'Look at this view' : undefined,
    });
  };

  const fillHistory = (conv, count, senders, { groupParticipants, from } = {}) => {
    let t = from ?? baseTime - r.int(2, 28) * day - r.int(0, day / 2);
    const step = Math.max(60_000, Math.floor((baseTime - 10 * 60_000 - t) / (count + 1)));
    const quotable = conv.messages.filter((m) => !m.isStatus); // kept up to date: long histories stay linear
    for (let i = 0; i < count; i++) {
      t += r.int(Math.floor(step / 2), step);
      const isReceived = r.chance(0.55);
      const sender = isReceived ? r.pick(senders) : undefined;
      const msg = makeMessage(conv, {
        creationTime: t,
        text: r.pick(LINES),
        isReceived,
        senderName: conv.kind === 'group' && isReceived ? sender.name : undefined,
      });
      if (conv.messages.length > 2 && r.chance(0.12)) {
        msg.quotedGlobalID = r.pick(quotable).globalID;
      }
      conv.messages.push(msg);
      quotable.push(msg);
    }
    // Delivery state: received messages are delivered and read; own messages
    // are read except the newest few.
    conv.messages.forEach((m, i) => {
      if (m.isStatus) return;
      const fromEnd = conv.messages.length - i;
      m.deliveredOrReceivedTime = m.creationTime + 2000;
      if (m.isReceived) {
        m.status = 0;
      } else {
        m.status = fromEnd <= 1 ? STATUS_SENT : fromEnd <= 2 ? STATUS_DELIVERED : STATUS_READ;
        if (m.status === STATUS_READ) m.readTime = m.creationTime + 60_000;
        if (m.status === STATUS_SENT) delete m.deliveredOrReceivedTime;
      }
      if (groupParticipants && !m.isReceived) {
        m.recipients = groupParticipants.filter((p) => !p.self).map((p) => ({
          name: p.name,
          vxPin: String(p.vxPin),
          profileUrl: p.profileUrl,
          timeDelivered: m.status === STATUS_SENT ? 0 : m.creationTime + 3000,
          timeRead: m.status === STATUS_READ ? m.creationTime + 90_000 : 0,
        }));
      }
    });
  };

  // Contact conversations.
  const withConversation = contacts.filter((c) => c.hasConversation);
  withConversation.forEach((c, i) => {
    const conv = newConversation({
      id: contactConversationId(c.vxPin),
      kind: 'contact',
      contact: c,
      name: c.name,
      isMute: i % 7 === 5,
    });
    fillHistory(conv, r.int(6, 18), [c]);
    if (i === 0) {
      conv.messages.unshift(makeMessage(conv, {
        creationTime: conv.messages[0].creationTime - 60_000,
        text: 'Messages in this chat are end-to-end encrypted.',
        isStatus: true,
        type: -3,
      }));
    }
    if (i === 2) {
      const at = Math.floor(conv.messages.length / 2);
      conv.messages.splice(at, 0, makeMessage(conv, {
        creationTime: conv.messages[at].creationTime - 1000,
        text: 'This message was deleted',
        isReceived: true,
        type: -14,
      }));
    }
    if (i === 1 || i === 4) {
      const last = conv.messages[conv.messages.length - 1];
      conv.messages.push(fileMessage(conv, 'image', i, last.creationTime + 30_000, true));
    }
    if (i === 3) {
      const last = conv.messages[conv.messages.length - 1];
      conv.messages.push(fileMessage(conv, 'video', i, last.creationTime + 30_000, false));
      conv.messages[conv.messages.length - 1].status = STATUS_READ;
    }
  });

  // Groups.
  const groups = GROUP_NAMES.map((name, g) => {
    const members = [];
    const size = r.int(3, 8);
    const pool = [...contacts];
    for (let k = 0; k < size; k++) members.push(pool.splice(r.int(0, pool.length - 1), 1)[0]);
    const participants = members.map((c, k) => ({
      id: 900000 + g * 100 + k,
      name: c.name,
      vxPin: c.vxPin,
      inRoster: true,
      profileUrl: c.profileUrl,
      isAdmin: k === 0 || (k === 1 && g % 2 === 0),
    }));
    participants.push({
      id: 900000 + g * 100 + 50,
      name: `Guest ${g + 1}`,
      vxPin: 7770000 + g,
      inRoster: false,
      profileUrl: '',
      isAdmin: false,
    });
    participants.push({ id: 900000 + g * 100 + 99, name: 'You', vxPin: 5550000, inRoster: true, profileUrl: '', isAdmin: g === 2, self: true });
    const group = {
      id: 3000 + g,
      groupID: `G${r.hex(8)}`,
      name,
      description: `The ${name.toLowerCase()} group`,
      participants,
      profileUrl: '',
    };
    if (pictureBaseUrl && g % 2 === 0) {
      group.picturePath = picturePath('g', group.groupID);
      group.profileUrl = pictureUrl(group.picturePath);
    }
    const conv = newConversation({ id: group.groupID, kind: 'group', group, name, isMute: g === 6 });
    // The first group has a long history, so that the desktop reads several older pages.
    const count = r.int(10, 25);
    fillHistory(conv, g === 0 ? count + 100 : count, participants.filter((p) => !p.self), { groupParticipants: participants });
    const first = conv.messages[0];
    const statusTexts = GROUP_STATUS_LINES(participants[0].name, name);
    conv.messages.unshift(makeMessage(conv, {
      creationTime: first.creationTime - 120_000,
      text: statusTexts[0],
      isStatus: true,
      type: -6,
    }));
    if (g === 2) {
      const last = conv.messages[conv.messages.length - 1];
      conv.messages.push(fileMessage(conv, 'pdf', g, last.creationTime + 30_000, true, participants[0].name));
      conv.messages.push(fileMessage(conv, 'image', g, last.creationTime + 60_000, true, participants[1].name));
    }
    if (g === 0) {
      const at = Math.floor(conv.messages.length / 2);
      conv.messages.splice(at, 0, makeMessage(conv, {
        creationTime: conv.messages[at].creationTime - 500,
        text: `${participants[1].name} joined using an invite link`,
        isStatus: true,
        type: -3,
      }));
    }
    return group;
  });

  addHostileContact({ contacts, files, newConversation, baseTime, pictureUrl: pictureBaseUrl ? pictureUrl : null, pipePath });

  if (dataset === 'large') {
    // Plain contact conversations up to the total, then the long one, whose
    // newest message is the newest of all so that it heads the list.
    const extra = LARGE_CONVERSATIONS - conversations.size;
    for (let i = 0; i < extra; i++) {
      const long = i === extra - 1;
      const name = long
        ? LONG_CONVERSATION_NAME
        : `${FIRST_NAMES[i % FIRST_NAMES.length]} ${LAST_NAMES[Math.floor(i / FIRST_NAMES.length) % LAST_NAMES.length]} ${i + 1}`;
      const contact = {
        vxPin: 6600000 + i * 7,
        name,
        profileUrl: '',
        serverName: SERVERS[i % SERVERS.length],
        orgName: ORGS[i % ORGS.length],
        status: i % 4,
        hasConversation: true,
      };
      contacts.push(contact);
      const conv = newConversation({ id: contactConversationId(contact.vxPin), kind: 'contact', contact, name });
      if (long) {
        // One message every 20 minutes or so, ending a few minutes ago.
        fillHistory(conv, LONG_HISTORY, [contact], { from: baseTime - 5 * 60_000 - LONG_HISTORY * 20 * 60_000 });
        const last = conv.messages[conv.messages.length - 1];
        last.creationTime = Math.max(last.creationTime, baseTime - 2 * 60_000);
      } else {
        fillHistory(conv, LARGE_MESSAGES_EACH, [contact], { from: baseTime - r.int(30, 90) * day });
      }
    }
  }

  // Unread counts: the newest received messages of a few conversations.
  let n = 0;
  for (const conv of conversations.values()) {
    n += 1;
    if (n % 3 !== 1) continue;
    let unread = 0;
    for (let i = conv.messages.length - 1; i >= 0 && conv.messages[i].isReceived; i--) unread += 1;
    conv.unreadCount = unread;
  }
  for (const conv of conversations.values()) conv.messages.sort((a, b) => a.creationTime - b.creationTime);

  return { contacts, groups, conversations, files };
}
