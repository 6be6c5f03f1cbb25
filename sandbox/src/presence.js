// The phone's presence on the relay: it can go away (its app asleep, a
// tunnel, a flat battery) and come back. Away, it holds no connection to the
// broker: what a desktop publishes meanwhile never reaches it, and coming back
// with a clean session does not bring it back either, as for a real phone.
// What happens to the phone itself while it is away (a contact writes) is
// kept and sent to the desktops when it is back, as a real phone forwards
// what its server delivered once it is online again.

/** Cuts the phone's connection to the broker and keeps it cut. */
export async function goAway(phone) {
  if (phone.away) return { away: true };
  phone.away = { since: Date.now(), held: [] };
  const client = phone.client;
  if (client) await new Promise((resolve) => client.end(true, {}, resolve));
  phone.log('phone: away from the relay');
  return { away: true };
}

/** Connects again and sends what happened to the phone meanwhile. */
export async function comeBack(phone) {
  const away = phone.away;
  if (!away) return { away: false };
  await phone._connect();
  phone.away = null;
  for (const send of away.held) send();
  phone.log(`phone: back on the relay after ${Date.now() - away.since} ms`);
  return { away: false, awayMs: Date.now() - away.since, held: away.held.length };
}

/** True (and the packet kept for later when `later` is given) while the phone is away. */
export function holdWhileAway(phone, later) {
  if (!phone.away) return false;
  if (later) phone.away.held.push(later);
  return true;
}
