// The listening end of a conditions relay, run in a process of its own so
// that it can stop accepting. Node accepts every queued connection as soon as
// its event loop runs; this process instead parks its event loop in a blocking
// read when told to hold, and the kernel keeps new connections in the listening
// socket's accept queue. Every connection it accepts goes to the parent over
// the IPC channel, unread, and the parent relays it.
//
// Messages from the parent: {op: 'listen', port, backlog}, {op: 'close'},
// {op: 'hold'}. Answers: {op: 'listening', port}, {op: 'closed'},
// {op: 'error', message}, and {op: 'conn'} with the accepted socket. A hold is
// confirmed by one byte 'h' on the control pipe (fd 3); the next byte the
// parent writes there ends it.
import fs from 'node:fs';
import net from 'node:net';

const CONTROL_FD = 3;
let server = null;

function send(message, handle) {
  if (!process.connected) {
    handle?.destroy();
    return;
  }
  process.send(message, handle, (err) => {
    if (err) handle?.destroy();
  });
}

function listen(port, backlog) {
  const srv = net.createServer({ pauseOnConnect: true }, (socket) => {
    if (srv !== server) {
      socket.destroy();
      return;
    }
    send({ op: 'conn' }, socket);
  });
  srv.on('error', (e) => {
    if (srv === server) server = null;
    send({ op: 'error', message: `cannot listen on 127.0.0.1:${port}: ${e.message}` });
  });
  srv.listen({ port, host: '127.0.0.1', backlog }, () => {
    server = srv;
    send({ op: 'listening', port: srv.address().port });
  });
}

function close() {
  if (server) {
    // The listening socket is closed at once; connections handed over already
    // belong to the parent.
    server.close();
    server = null;
  }
  send({ op: 'closed' });
}

function hold() {
  fs.writeSync(CONTROL_FD, 'h');
  const byte = Buffer.alloc(1);
  for (;;) {
    try {
      // End of file: the parent is gone, and so is this process.
      if (fs.readSync(CONTROL_FD, byte, 0, 1, null) === 0) process.exit(0);
      return;
    } catch (e) {
      if (e.code === 'EINTR') continue;
      if (e.code === 'EAGAIN') {
        // A non-blocking pipe would only happen if something switched it; wait a little and read again.
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 5);
        continue;
      }
      throw e;
    }
  }
}

process.on('message', (m) => {
  if (m.op === 'listen') listen(m.port, m.backlog);
  else if (m.op === 'close') close();
  else if (m.op === 'hold') hold();
});
process.on('disconnect', () => process.exit(0));
