// The wire schema, loaded at run time from the project's proto file.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import protobuf from 'protobufjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PROTO_FILE = path.resolve(here, '../../proto/command.proto');

const root = protobuf.loadSync(PROTO_FILE);
const names = [
  'RichMessage', 'NewMessage', 'Contact', 'Group', 'GroupParticipant', 'GroupRecipient',
  'ContactsList', 'ContactRequest', 'InitialDataRequest', 'InitialDataRespose', 'MessageRequest',
  'MessageList', 'IntegrityData', 'MessageDigest', 'ActionFromDesktop', 'FileData',
];
export const T = Object.fromEntries(names.map((n) => [n, root.lookupType(`command.${n}`)]));

// Packet type codes.
export const FROM_PHONE = { NEW_MESSAGE: 1, CONTACTS_LIST: 2, MESSAGE_LIST: 3, INITIAL_DATA: 4, INTEGRITY: 5, GROUP: 6, MESSAGE_INFO: 7 };
export const FROM_DESKTOP = { CONTACT_REQUEST: 3, NEW_MESSAGE: 4, MESSAGE_REQUEST: 5, INITIAL_DATA_REQUEST: 6, INTEGRITY: 7, ACTION: 8 };
export const ACTION = { GROUP_DETAIL: 1, DELETE_MESSAGE: 2, RETRACT_MESSAGE: 3, GROUP_MESSAGE_RECIPIENT: 4, CLEAR_HISTORY: 5, MUTE_CONVERSATION: 6 };

export const PHONE_TYPE_MESSAGE = {
  1: 'NewMessage', 2: 'ContactsList', 3: 'MessageList', 4: 'InitialDataRespose', 5: 'IntegrityData', 6: 'Group', 7: 'NewMessage',
};
export const DESKTOP_TYPE_MESSAGE = {
  3: 'ContactRequest', 4: 'NewMessage', 5: 'MessageRequest', 6: 'InitialDataRequest', 7: 'IntegrityData', 8: 'ActionFromDesktop',
};

export function encode(name, value) {
  const type = T[name];
  const err = type.verify(value);
  if (err) throw new Error(`${name}: ${err}`);
  return Buffer.from(type.encode(type.fromObject(value)).finish());
}

export function decode(name, bytes) {
  return T[name].decode(bytes);
}

/** A plain JSON view of a decoded message: 64-bit numbers as numbers, bytes as base64. */
export function toJson(name, message) {
  return T[name].toObject(message, { longs: Number, bytes: String, defaults: false });
}

/** A 64-bit field of a decoded message as a JS number (0 when absent). */
export function num(value) {
  if (value === undefined || value === null) return 0;
  return typeof value === 'number' ? value : Number(value.toString());
}
