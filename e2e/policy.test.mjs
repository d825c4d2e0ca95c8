// The window's content security policy keeps the page off the network: a
// plain fetch and a page-made WebSocket to a loopback server are refused
// before any request leaves, while the WebSocket facility reaches the same
// server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { startLumisk, makeHome, waitUntil, WAIT_MS } from './webdriver.mjs';

describe('content security policy', () => {
  let session;
  let server;
  let port;
  const requests = [];
  before(async () => {
    server = http.createServer((req, res) => {
      requests.push(req.url);
      res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
      res.end('reached');
    });
    const sockets = new WebSocketServer({ noServer: true });
    server.on('upgrade', (req, socket, head) => {
      requests.push(req.url);
      sockets.handleUpgrade(req, socket, head, (ws) => ws.on('message', (data) => ws.send(data.toString())));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    session = await startLumisk({ env: makeHome().env });
  });
  after(async () => {
    await session?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('refuses a plain fetch and a page-made WebSocket with a policy violation', async () => {
    const result = await session.executeAsync(
      `function (port, done) {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push([e.effectiveDirective, e.blockedURI]));
        const fetched = fetch('http://127.0.0.1:' + port + '/fetch').then(() => 'reached', () => 'refused');
        const socket = new Promise((resolve) => {
          try {
            const ws = new WebSocket('ws://127.0.0.1:' + port + '/page-socket');
            ws.onopen = () => resolve('opened');
            ws.onerror = () => resolve('refused');
          } catch (e) {
            resolve('refused');
          }
        });
        Promise.all([fetched, socket]).then(([fetch, socket]) => setTimeout(() => done({ fetch, socket, violations }), 200));
      }`,
      port,
    );
    assert.equal(result.fetch, 'refused');
    assert.equal(result.socket, 'refused');
    const blocked = result.violations.filter(([directive]) => directive === 'connect-src').map(([, uri]) => uri);
    assert.ok(
      blocked.some((uri) => uri.startsWith(`http://127.0.0.1:${port}`)),
      JSON.stringify(result.violations),
    );
    assert.ok(
      blocked.some((uri) => uri.startsWith(`ws://127.0.0.1:${port}`)),
      JSON.stringify(result.violations),
    );
    assert.deepEqual(requests, []);
  });

  it('lets the WebSocket facility reach the same server', async () => {
    const opened = await session.executeAsync(
      `function (url, done) {
        window.__policyFrames = [];
        const channel = window.__LUMISK_IPC__.channel((m) => window.__policyFrames.push(m));
        window.__LUMISK_IPC__.invoke('plugin:websocket|connect', { url, onMessage: channel }).then(
          (id) => done({ id }), (err) => done({ err }));
      }`,
      `ws://127.0.0.1:${port}/facility`,
    );
    assert.equal(typeof opened.id, 'number', JSON.stringify(opened));
    assert.deepEqual(
      await session.invoke('plugin:websocket|send', { id: opened.id, message: { type: 'Text', data: 'hi' } }),
      { ok: null },
    );
    await waitUntil(
      async () => (await session.execute('function () { return window.__policyFrames.length; }')) > 0,
      WAIT_MS,
      'the echo',
    );
    assert.deepEqual(await session.execute('function () { return window.__policyFrames; }'), [
      { type: 'Text', data: 'hi' },
    ]);
    assert.deepEqual(requests, ['/facility']);
  });
});
