// The browser host under misbehaving local clients: hundreds of connections
// that trickle their headers a byte at a time hold no threads of the program,
// a normal call is still answered meanwhile, and the trickling connections
// are closed once their header is overdue. The page-session cookie, replayed
// against the bridge, changes nothing.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { BIN, built, startWorld, startProgram, request } = require('./harness');

const opts = { skip: built('news', 'newswire') ? false : `build ${BIN.news} and ${BIN.newswire} first (PELORA_BUILD)`,
  timeout: 180000 };

function threadsOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^Threads:\s+(\d+)/m.exec(status)[1]);
}

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(socket));
    socket.once('error', reject);
  });
}

test('trickling clients hold no threads, and a normal call is still answered', opts, async (t) => {
  const world = await startWorld('offline');
  const app = await startProgram(world);
  const clients = [];
  try {
    await app.call('AppVersion');
    const before = threadsOf(app.child.pid);
    const header = `GET /css/app.css HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Pelora-Token: ${app.token}\r\n\r\n`;
    for (let i = 0; i < 600; i++) {
      const socket = await connect(app.port);
      socket.on('error', () => {});
      socket.resume();
      socket.closedByHost = new Promise((resolve) => socket.on('close', resolve));
      clients.push(socket);
    }
    let most = 0;
    for (let round = 0; round < 4; round++) {
      for (const socket of clients) if (!socket.destroyed) socket.write(header[round]);
      assert.equal((await app.call('AppVersion')).value, '1.0.2');
      most = Math.max(most, threadsOf(app.child.pid));
    }
    t.diagnostic(`threads: ${before} before, ${most} at most with 600 trickling clients`);
    assert.ok(most <= before + 8, `threads: ${before} before, ${most} with 600 trickling clients`);
    // The header time limit ends every one of them (they never finish).
    await Promise.all(clients.map((s) => s.closedByHost));
    assert.equal((await app.call('AppVersion')).value, '1.0.2');
  } finally {
    for (const socket of clients) socket.destroy();
    await app.stop();
    await world.stop();
  }
});

test('the page-session cookie, replayed against the bridge, changes nothing', opts, async () => {
  const world = await startWorld('offline');
  const app = await startProgram(world);
  try {
    const page = await request(app.port, 'GET', `/?token=${app.token}`);
    const cookie = page.headers['set-cookie'][0].split(';')[0];
    const [name, secret] = cookie.split('=');
    assert.equal(name, `pelora_session_${app.port}`);
    assert.notEqual(secret, app.token);
    // It opens the page's files...
    assert.equal((await request(app.port, 'GET', '/css/app.css', { headers: { Cookie: cookie } })).status, 200);
    // ...and never the bridge, as the cookie or as the header.
    for (const headers of [{ Cookie: cookie }, { 'X-Pelora-Token': secret }, { Cookie: cookie, 'X-Pelora-Token': secret }]) {
      const res = await request(app.port, 'POST', '/bridge/SetSetting',
        { body: '["lang","fa"]', headers: { 'Content-Type': 'application/json', ...headers } });
      assert.equal(res.status, 403, JSON.stringify(headers));
    }
    assert.equal((await app.call('GetSettings')).value.lang, 'en');
  } finally {
    await app.stop();
    await world.stop();
  }
});
