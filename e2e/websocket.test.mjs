// The page's WebSocket facility against a loopback echo server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocketServer } from 'ws';
import { startLumisk, makeHome, waitUntil, WAIT_MS } from './webdriver.mjs';

// Opens a socket through the facility; frames are collected in window.__frames[id].
const openSocket = `function (url, done) {
  window.__frames = window.__frames || {};
  const frames = [];
  // The bytes of a frame arrive as a Uint8Array: kept as "bytes", a list of numbers.
  const channel = window.__LUMISK_IPC__.channel((m) =>
    frames.push(m.data instanceof Uint8Array ? { type: m.type, bytes: Array.from(m.data) } : m));
  window.__LUMISK_IPC__.invoke('plugin:websocket|connect', { url, onMessage: channel }).then(
    (id) => { window.__frames[id] = frames; done({ id }); },
    (err) => done({ err }));
}`;

const pattern = (length) => Array.from({ length }, (_, i) => (i * 131) & 0xff);
const burst = Buffer.from(pattern(3 * (3 << 18) + 5));
const checksum = (list) => list.reduce((a, b) => (a * 31 + b) >>> 0, 0);

describe('websocket facility', () => {
  let session;
  let server;
  let url;
  const received = [];
  const closes = [];
  const sockets = [];
  before(async () => {
    server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((r) => server.once('listening', r));
    url = `ws://127.0.0.1:${server.address().port}/echo?x=1`;
    server.on('connection', (ws, req) => {
      sockets.push({ ws, req });
      ws.on('message', (data, binary) => {
        received.push({ data: binary ? [...data] : data.toString(), binary });
        if (!binary && data.toString() === 'drop') ws._socket.destroy();
        else if (!binary && data.toString() === 'bye') ws.close(4000, 'server says bye');
        else if (!binary && data.toString() === 'burst') {
          // A frame of several parts, then a text and a small frame at once.
          ws.send(burst, { binary: true });
          ws.send('between');
          ws.send(Buffer.from([1, 2, 3]), { binary: true });
        } else ws.send(data, { binary });
      });
      ws.on('close', (code, reason) => closes.push({ code, reason: reason.toString() }));
    });
    session = await startLumisk({ env: makeHome().env });
  });
  after(async () => {
    await session?.close();
    server?.close();
  });

  const frames = (id) => session.execute('function (id) { return window.__frames[id]; }', id);
  const count = (id) => session.execute('function (id) { return window.__frames[id].length; }', id);
  // The frames with each one of bytes read as its length and checksum.
  const summaries = (id) =>
    session.execute(
      `function (id) {
        return window.__frames[id].map((m) => m.bytes
          ? { type: m.type, length: m.bytes.length, sum: m.bytes.reduce((a, b) => (a * 31 + b) >>> 0, 0) }
          : m);
      }`,
      id,
    );
  const send = (id, message) => session.invoke('plugin:websocket|send', { id, message });

  it('echoes text and binary frames in order', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    assert.equal(typeof id, 'number');
    assert.equal(sockets.at(-1).req.url, '/echo?x=1');
    assert.deepEqual(await send(id, { type: 'Text', data: 'hello ✓' }), { ok: null });
    assert.deepEqual(await send(id, { type: 'Binary', data: [0, 1, 255] }), { ok: null });
    await waitUntil(async () => (await frames(id)).length >= 2, WAIT_MS, 'the echoes');
    assert.deepEqual(await frames(id), [
      { type: 'Text', data: 'hello ✓' },
      { type: 'Binary', bytes: [0, 1, 255] },
    ]);
  });

  it('delivers a large binary frame whole, gathered from its parts', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    const size = 2 * (3 << 18) + 5;
    const bytes = pattern(size);
    assert.deepEqual(await send(id, { type: 'Binary', data: bytes }), { ok: null });
    await waitUntil(async () => (await count(id)) >= 1, WAIT_MS, 'the echo');
    assert.deepEqual(await summaries(id), [{ type: 'Binary', length: size, sum: checksum(bytes) }]);
  });

  it('keeps the order of a large frame and the frames right behind it', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    assert.deepEqual(await send(id, { type: 'Text', data: 'burst' }), { ok: null });
    await waitUntil(async () => (await count(id)) >= 3, WAIT_MS, 'the burst');
    assert.deepEqual(await summaries(id), [
      { type: 'Binary', length: burst.length, sum: checksum([...burst]) },
      { type: 'Text', data: 'between' },
      { type: 'Binary', length: 3, sum: checksum([1, 2, 3]) },
    ]);
  });

  it('answers a malformed message with an error and keeps sending', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    assert.deepEqual(await send(id, { type: 5 }), { err: 'unknown WebSocket message type integer `5`' });
    assert.deepEqual(await send(id, { type: 'Close', data: { code: 'x' } }), {
      err: 'a Close message needs null or {code, reason}',
    });
    assert.deepEqual(await send(id, { type: 'Text', data: 'b' }), { ok: null });
    await waitUntil(() => received.some((m) => m.data === 'b'), WAIT_MS, 'the server to receive "b"');
  });

  it('delivers a final Close without data when the server drops the connection', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    await send(id, { type: 'Text', data: 'drop' });
    await waitUntil(async () => (await frames(id)).some((m) => m.type === 'Close'), WAIT_MS, 'the close');
    assert.deepEqual((await frames(id)).at(-1), { type: 'Close', data: null });
    assert.match((await send(id, { type: 'Text', data: 'late' })).err, /not found|closed/);
  });

  it('delivers the server close frame with its code and reason', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    await send(id, { type: 'Text', data: 'bye' });
    await waitUntil(async () => (await frames(id)).some((m) => m.type === 'Close'), WAIT_MS, 'the close');
    assert.deepEqual((await frames(id)).at(-1), { type: 'Close', data: { code: 4000, reason: 'server says bye' } });
  });

  it('sends close 1000 "Disconnected by client" on disconnect', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    const before = closes.length;
    assert.deepEqual(await send(id, { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } }), {
      ok: null,
    });
    await waitUntil(() => closes.length > before, WAIT_MS, 'the server to see the close');
    assert.deepEqual(closes.at(-1), { code: 1000, reason: 'Disconnected by client' });
  });

  it('refuses a close code the wire forbids before writing anything', async () => {
    const { id } = await session.executeAsync(openSocket, url);
    const before = closes.length;
    assert.deepEqual(await send(id, { type: 'Close', data: { code: 1005 } }), {
      err: 'the close code 1005 cannot be sent: RFC 6455 reserves it',
    });
    assert.deepEqual(await send(id, { type: 'Text', data: 'still open' }), { ok: null });
    await waitUntil(async () => (await frames(id)).some((m) => m.data === 'still open'), WAIT_MS, 'the echo');
    assert.equal(closes.length, before);
  });

  // The page's channels were numbered from 1 again after a reload, and the
  // old socket stayed open: its frames reached the new page's socket.
  it('closes the sockets of a page that reloads; the new page hears none of their frames', async () => {
    const before = sockets.length;
    await session.executeAsync(openSocket, url);
    await waitUntil(() => sockets.length > before, WAIT_MS, 'the old page to connect');
    const old = sockets[before].ws;
    const oldClose = new Promise((resolve) => old.once('close', (code) => resolve(code)));
    // The server keeps talking on the old socket through the reload.
    const stale = setInterval(() => old.send('stale', () => {}), 5);
    try {
      await session.refresh();
      // The old document holds its sockets' frames; a new one has none yet.
      // Its own readiness alone would also be the old document's, had the
      // reload not yet begun.
      await waitUntil(
        () =>
          session.execute(
            'function () { return !window.__frames && document.readyState === "complete" && !!window.__LUMISK_IPC__; }',
          ),
        20000,
        'the new page',
      );
      const gaveUp = new Promise((resolve) =>
        setTimeout(
          () =>
            resolve(`the old socket stayed open (server side: readyState ${old.readyState}, ${closes.length} closes)`),
          10000,
        ),
      );
      assert.equal(await Promise.race([oldClose, gaveUp]), 1001);
      const { id } = await session.executeAsync(openSocket, url);
      assert.equal(typeof id, 'number');
      await waitUntil(() => sockets.length > before + 1, WAIT_MS, 'the new page to connect');
      sockets.at(-1).ws.send('fresh');
      await waitUntil(async () => (await frames(id)).length > 0, WAIT_MS, 'the new socket to hear the server');
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(await frames(id), [{ type: 'Text', data: 'fresh' }]);
    } finally {
      clearInterval(stale);
    }
  });

  it('fails to connect with a clear text', async () => {
    const rows = [
      { name: 'refused', url: 'ws://127.0.0.1:1/', match: /cannot connect to 127\.0\.0\.1:1: Connection refused/ },
      { name: 'wrong scheme', url: 'http://127.0.0.1/', match: /the scheme must be ws or wss/ },
      { name: 'not a URL', url: 'not a url', match: /invalid WebSocket URL/ },
    ];
    for (const row of rows) {
      const answer = await session.executeAsync(openSocket, row.url);
      assert.match(answer.err, row.match, row.name);
    }
  });
});
