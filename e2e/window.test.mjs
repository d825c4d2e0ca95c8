// The window, its page, the call channel and the grants, against the real binary.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startLumisk, makeHome, run, waitUntil, WAIT_MS } from './webdriver.mjs';

const keys = { ctrl: '\uE009', shift: '\uE008', alt: '\uE00A', f3: '\uE033', f5: '\uE035' };

async function windowId() {
  const { stdout } = await run('xdotool', ['search', '--name', '^Lumisk$']);
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const info = await run('xwininfo', ['-id', id]);
    if (/Map State: IsViewable/.test(info.stdout)) return { id, info: info.stdout };
  }
  return null;
}

describe('window and page', () => {
  let session;
  let home;
  let foreign;
  let foreignHits = 0;
  before(async () => {
    home = makeHome();
    foreign = http.createServer((req, res) => {
      foreignHits += 1;
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end('window.__foreignRan = true;');
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    // A stand-in desktop opener records what it was handed.
    const bin = path.join(home.home, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${home.home}/opened"\n`, {
      mode: 0o755,
    });
    session = await startLumisk({ env: { ...home.env, PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await session?.close();
    foreign?.close();
  });

  it('opens a 1200 x 800 window titled "Lumisk" with a 600 x 400 minimum', async () => {
    let found = null;
    await waitUntil(async () => (found = await windowId()) !== null, WAIT_MS, 'the window');
    assert.match(found.info, /Width: 1200/);
    assert.match(found.info, /Height: 800/);
    const hints = await run('xprop', ['-id', found.id, 'WM_NORMAL_HINTS']);
    assert.match(hints.stdout, /minimum size: 600 by 400/);
  });

  it('loads the page from the custom scheme, and "/settings" shows the page', async () => {
    assert.equal(await session.execute('function () { return location.href; }'), 'app://localhost/');
    assert.equal(await session.execute('function () { return !!document.getElementById("root"); }'), true);
    await session.cmd('POST', '/url', { url: 'app://localhost/settings' });
    await session.waitFor(
      'function () { return document.readyState === "complete" && !!document.getElementById("root"); }',
    );
    assert.equal(await session.execute('function () { return document.title; }'), 'Lumisk');
    await session.cmd('POST', '/url', { url: 'app://localhost/' });
    await session.waitFor('function () { return document.readyState === "complete" && !!window.__LUMISK_IPC__; }');
  });

  it('sends the six policy directives and refuses inline and foreign scripts', async () => {
    const result = await session.executeAsync(
      `function (foreignUrl, done) {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push({ uri: e.blockedURI, policy: e.originalPolicy }));
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(inline);
        const remote = document.createElement('script');
        remote.src = foreignUrl;
        document.head.appendChild(remote);
        // Both refusals are reported; give up after a while so that a missing one fails the check below.
        const end = Date.now() + 10000;
        const report = () => {
          if (violations.length < 2 && Date.now() < end) return setTimeout(report, 20);
          done({ violations, inlineRan: !!window.__inlineRan, foreignRan: !!window.__foreignRan });
        };
        report();
      }`,
      `http://127.0.0.1:${foreign.address().port}/x.js`,
    );
    assert.equal(result.inlineRan, false);
    assert.equal(result.foreignRan, false);
    assert.equal(foreignHits, 0);
    assert.ok(result.violations.length >= 2, JSON.stringify(result.violations));
    const policy = result.violations[0].policy;
    const directives = policy.split(';').map((d) => d.trim().split(/\s+/)[0]);
    assert.deepEqual(directives, ['default-src', 'script-src', 'style-src', 'connect-src', 'img-src', 'media-src']);
    assert.match(
      policy,
      /script-src 'self' 'wasm-unsafe-eval' 'sha256-47DEQpj8HBSa\+\/TImW\+5JCeuQeRkm5NMpJWZG3hSuFU='/,
    );
    assert.match(policy, /'nonce-[A-Za-z0-9+/=]+'/);
    assert.match(policy, /; connect-src ipc:; img-src 'self' asset: blob: data:; /);
  });

  it('suppresses the browser shortcuts with exact modifiers, any letter case, and the context menu', async () => {
    await session.execute(`function () {
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.ctrlKey, e.altKey, e.shiftKey, e.defaultPrevented]));
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      window.__marker = 'still here';
      return true;
    }`);
    const press = (...chord) => [
      ...chord.map((value) => ({ type: 'keyDown', value })),
      ...chord.reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    const cases = [
      { name: 'Ctrl+R', chord: [keys.ctrl, 'r'], prevented: true },
      { name: 'Ctrl+R with Caps Lock', chord: [keys.ctrl, 'R'], prevented: true },
      { name: 'F5', chord: [keys.f5], prevented: true },
      { name: 'Ctrl+F', chord: [keys.ctrl, 'f'], prevented: true },
      { name: 'Ctrl+P', chord: [keys.ctrl, 'p'], prevented: true },
      { name: 'F3', chord: [keys.f3], prevented: true },
      { name: 'Ctrl+Alt+R', chord: [keys.ctrl, keys.alt, 'r'], prevented: false },
      { name: 'Ctrl+Alt+F', chord: [keys.ctrl, keys.alt, 'f'], prevented: false },
      { name: 'plain r', chord: ['r'], prevented: false },
    ];
    await session.cmd(
      'POST',
      '/element/' +
        (await session.cmd('POST', '/element', { using: 'css selector', value: 'body' }))[
          'element-6066-11e4-a52e-4f735466cecf'
        ] +
        '/click',
      {},
    );
    for (const c of cases) {
      await session.execute('function () { window.__keys.length = 0; return true; }');
      await session.actions([{ type: 'key', id: 'kbd', actions: press(...c.chord) }]);
      const seen = await session.execute('function () { return window.__keys; }');
      const last = seen.filter(([key]) => !['Control', 'Alt', 'Shift'].includes(key)).pop();
      assert.ok(last, `${c.name}: no key event`);
      assert.equal(last[4], c.prevented, `${c.name}: ${JSON.stringify(seen)}`);
    }
    await session.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: 200, y: 200 },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      },
    ]);
    assert.deepEqual(await session.execute('function () { return window.__menus; }'), [true]);
    assert.equal(await session.execute('function () { return window.__marker; }'), 'still here');
  });

  it('answers program commands and checks facility calls against the grants', async () => {
    const rows = [
      { name: 'get_platform', cmd: 'get_platform', args: {}, expect: { ok: 'linux' } },
      {
        name: 'unknown command',
        cmd: 'no_such_command',
        args: {},
        expect: { err: 'Command no_such_command not found' },
      },
      {
        name: 'ungranted window call',
        cmd: 'plugin:window|set_position',
        args: {},
        expect: { err: 'Command plugin:window|set_position not allowed by ACL' },
      },
      {
        name: 'fs write left out of the grants',
        cmd: 'plugin:fs|write_text_file',
        args: { path: '/tmp/x', data: 'x' },
        expect: { err: 'Command plugin:fs|write_text_file not allowed by ACL' },
      },
      {
        name: 'unknown facility',
        cmd: 'plugin:shell|execute',
        args: {},
        expect: { err: 'Command plugin:shell|execute not allowed by ACL' },
      },
      {
        name: 'granted but not on this platform',
        cmd: 'plugin:tray|new',
        args: {},
        expect: { err: 'Command plugin:tray|new is not supported on this platform' },
      },
      { name: 'app identifier', cmd: 'plugin:app|identifier', args: {}, expect: { ok: 'com.desk-app.lumisk' } },
      { name: 'os platform', cmd: 'plugin:os|platform', args: {}, expect: { ok: 'linux' } },
      {
        name: 'path join',
        cmd: 'plugin:path|join',
        args: { paths: ['/a/b', '../c', 'd.txt'] },
        expect: { ok: '/a/c/d.txt' },
      },
      {
        name: 'app data folder',
        cmd: 'plugin:path|resolve_directory',
        args: { directory: 'AppData' },
        expect: { ok: home.dataDir },
      },
      {
        name: 'bad path argument',
        cmd: 'plugin:path|dirname',
        args: { path: 5 },
        expect: { err: 'invalid args `path` for command `dirname`: invalid type: integer `5`, expected a string' },
      },
      { name: 'window title', cmd: 'plugin:window|title', args: {}, expect: { ok: 'Lumisk' } },
      {
        name: 'oauth slot',
        cmd: 'plugin:oauth|start',
        args: {},
        expect: { err: 'the OAuth loopback listener is not available yet' },
      },
    ];
    for (const row of rows) {
      assert.deepEqual(await session.invoke(row.cmd, row.args), row.expect, row.name);
    }
  });

  it('answers facility calls with arguments of the wrong type with an error, and the window stays up', async () => {
    const invalid = (key, command, detail) => `invalid args \`${key}\` for command \`${command}\`: ${detail}`;
    const missing = (key, command) => invalid(key, command, `command ${command} missing required key ${key}`);
    const rows = [
      {
        name: 'monitor at a text x',
        cmd: 'plugin:window|monitor_from_point',
        args: { x: 'left', y: 1 },
        err: invalid('x', 'monitor_from_point', 'invalid type: string "left", expected f64'),
      },
      {
        name: 'monitor without x',
        cmd: 'plugin:window|monitor_from_point',
        args: { y: 1 },
        err: missing('x', 'monitor_from_point'),
      },
      {
        name: 'size without height',
        cmd: 'plugin:window|set_size',
        args: { value: { width: 900 } },
        err: invalid('value', 'set_size', 'missing field `height`'),
      },
      {
        name: 'logical size with a text width',
        cmd: 'plugin:window|set_size',
        args: { value: { Logical: { width: 'a', height: 1 } } },
        err: invalid('value', 'set_size', 'invalid type: string "a", expected f64'),
      },
      {
        name: 'size that is a text',
        cmd: 'plugin:window|set_size',
        args: { value: 'big' },
        err: invalid('value', 'set_size', 'invalid type: string "big", expected struct Size'),
      },
      { name: 'size missing', cmd: 'plugin:window|set_size', args: {}, err: missing('value', 'set_size') },
      {
        name: 'always on top as a text',
        cmd: 'plugin:window|set_always_on_top',
        args: { value: 'yes' },
        err: invalid('value', 'set_always_on_top', 'invalid type: string "yes", expected a boolean'),
      },
      {
        name: 'fullscreen as a number',
        cmd: 'plugin:window|set_fullscreen',
        args: { value: 1 },
        err: invalid('value', 'set_fullscreen', 'invalid type: integer `1`, expected a boolean'),
      },
      {
        name: 'ignore cursor events missing',
        cmd: 'plugin:window|set_ignore_cursor_events',
        args: {},
        err: missing('value', 'set_ignore_cursor_events'),
      },
      {
        name: 'join of a text',
        cmd: 'plugin:path|join',
        args: { paths: 'a' },
        err: invalid('paths', 'join', 'invalid type: string "a", expected a sequence'),
      },
      {
        name: 'join of a number part',
        cmd: 'plugin:path|join',
        args: { paths: ['a', 1] },
        err: invalid('paths', 'join', 'invalid type: integer `1`, expected a string'),
      },
      {
        name: 'base directory as a number',
        cmd: 'plugin:path|resolve_directory',
        args: { directory: 3 },
        err: invalid('directory', 'resolve_directory', 'invalid type: integer `3`, expected a string'),
      },
      {
        name: 'base directory with a number path',
        cmd: 'plugin:path|resolve_directory',
        args: { directory: 'Home', path: 4 },
        err: invalid('path', 'resolve_directory', 'invalid type: integer `4`, expected a string'),
      },
      {
        name: 'basename with a number extension',
        cmd: 'plugin:path|basename',
        args: { path: '/a/b.txt', ext: 1 },
        err: invalid('ext', 'basename', 'invalid type: integer `1`, expected a string'),
      },
      {
        name: 'read_dir of null',
        cmd: 'plugin:fs|read_dir',
        args: { path: null },
        err: invalid('path', 'read_dir', 'invalid type: null, expected a string'),
      },
      {
        name: 'exists of a list',
        cmd: 'plugin:fs|exists',
        args: { path: ['x'] },
        err: invalid('path', 'exists', 'invalid type: sequence, expected a string'),
      },
      {
        name: 'negative reader id',
        cmd: 'plugin:fs|read_text_file_lines_next',
        args: { rid: -1 },
        err: invalid('rid', 'read_text_file_lines_next', 'invalid value: integer `-1`, expected u64'),
      },
      {
        name: 'fractional reader id',
        cmd: 'plugin:fs|read_text_file_lines_next',
        args: { rid: 1.5 },
        err: invalid('rid', 'read_text_file_lines_next', 'invalid type: floating point `1.5`, expected u64'),
      },
      {
        name: 'listen to a number',
        cmd: 'plugin:event|listen',
        args: { event: 7 },
        err: invalid('event', 'listen', 'invalid type: integer `7`, expected a string'),
      },
      {
        name: 'emit a null event',
        cmd: 'plugin:event|emit',
        args: { event: null },
        err: invalid('event', 'emit', 'invalid type: null, expected a string'),
      },
      {
        name: 'connect with a text channel',
        cmd: 'plugin:websocket|connect',
        args: { url: 'ws://127.0.0.1:1/', onMessage: 'a' },
        err: invalid('onMessage', 'connect', 'invalid type: string "a", expected u64'),
      },
      {
        name: 'send on a text socket id',
        cmd: 'plugin:websocket|send',
        args: { id: 'a', message: { type: 'Text', data: 'x' } },
        err: invalid('id', 'send', 'invalid type: string "a", expected u64'),
      },
      {
        name: 'send a text message',
        cmd: 'plugin:websocket|send',
        args: { id: 1, message: 'x' },
        err: invalid('message', 'send', 'expected a message {type, data}'),
      },
      {
        name: 'open a number url',
        cmd: 'plugin:opener|open_url',
        args: { url: 1 },
        err: invalid('url', 'open_url', 'invalid type: integer `1`, expected a string'),
      },
      {
        name: 'open with a number program',
        cmd: 'plugin:opener|open_url',
        args: { url: 'https://example.invalid', with: 5 },
        err: invalid('with', 'open_url', 'invalid type: integer `5`, expected a string'),
      },
      {
        name: 'message dialog of a number',
        cmd: 'plugin:dialog|message',
        args: { message: 5 },
        err: invalid('message', 'message', 'invalid type: integer `5`, expected a string'),
      },
      {
        name: 'folder dialog with a text flag',
        cmd: 'plugin:dialog|open',
        args: { directory: 'yes' },
        err: invalid('directory', 'open', 'invalid type: string "yes", expected a boolean'),
      },
      {
        name: 'secret of a number',
        cmd: 'plugin:secrets|set',
        args: { name: 'x', value: 5 },
        err: invalid('value', 'set', 'invalid type: integer `5`, expected a string'),
      },
    ];
    for (const row of rows) {
      assert.deepEqual(await session.invoke(row.cmd, row.args), { err: row.err }, row.name);
    }
    assert.deepEqual(await session.invoke('plugin:window|title'), { ok: 'Lumisk' });
    assert.deepEqual(await session.invoke('get_platform'), { ok: 'linux' });
  });

  it('delivers an event payload as data, never as script', async () => {
    const hostile = '"); window.__pwned = true; ("</script>\u2028';
    const got = await session.executeAsync(
      `function (hostile, done) {
        window.__LUMISK_IPC__.listen('echo-test', (p) => done({ p, pwned: !!window.__pwned }));
        window.__LUMISK_IPC__.invoke('plugin:event|emit', { event: 'echo-test', payload: { text: hostile } });
      }`,
      hostile,
    );
    assert.deepEqual(got, { p: { text: hostile }, pwned: false });
  });

  it('runs the window operations the page uses', async () => {
    assert.deepEqual(await session.invoke('plugin:window|set_always_on_top', { value: true }), { ok: null });
    assert.deepEqual(await session.invoke('plugin:window|is_always_on_top'), { ok: true });
    assert.deepEqual(await session.invoke('plugin:window|maximize'), { ok: null });
    // Without a window manager under Xvfb the state does not change; the call is answered.
    assert.equal(typeof (await session.invoke('plugin:window|is_maximized')).ok, 'boolean');
    assert.deepEqual(await session.invoke('plugin:window|unmaximize'), { ok: null });
    assert.deepEqual(await session.invoke('plugin:window|start_dragging'), { ok: null });
    await session.execute(`function () {
      window.__resized = null;
      window.__LUMISK_IPC__.listen('window-resized', (p) => { window.__resized = p; });
      return true;
    }`);
    assert.deepEqual(
      await session.invoke('plugin:window|set_size', { value: { Logical: { width: 900, height: 700 } } }),
      { ok: null },
    );
    const size = await session.waitFor('function () { return window.__resized; }');
    assert.deepEqual(Object.keys(size).sort(), ['height', 'width']);
  });

  it('opens web links with the desktop opener and refuses other URLs', async () => {
    assert.deepEqual(await session.invoke('plugin:opener|open_url', { url: 'file:///etc' }), {
      err: 'Not allowed to open url file:///etc',
    });
    assert.deepEqual(await session.invoke('plugin:opener|open_url', { url: 'https://example.invalid' }), { ok: null });
    const opened = path.join(home.home, 'opened');
    await waitUntil(() => fs.existsSync(opened), WAIT_MS, 'the opener');
    assert.equal(fs.readFileSync(opened, 'utf8'), 'https://example.invalid\n');
    // A _blank link to another origin is handed over; the page stays.
    await session.execute(`function () {
      const a = document.createElement('a');
      a.href = 'https://example.invalid/blank'; a.target = '_blank'; a.id = 'ext'; a.textContent = 'external';
      a.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;padding:20px;background:#fff';
      document.body.appendChild(a);
      return true;
    }`);
    const link = await session.cmd('POST', '/element', { using: 'css selector', value: '#ext' });
    await session.cmd('POST', `/element/${link['element-6066-11e4-a52e-4f735466cecf']}/click`, {});
    await waitUntil(() => fs.readFileSync(opened, 'utf8').includes('/blank'), WAIT_MS, 'the intercepted link');
    assert.equal(await session.execute('function () { return location.href; }'), 'app://localhost/');
  });

  it('refuses file reads outside the granted folders', async () => {
    const rows = [
      { name: 'system file', path: '/etc/passwd' },
      { name: 'climbing out of the data folder', path: `${home.dataDir}/../../../../etc/passwd` },
      { name: 'the grants file', path: `${home.dataDir}/.persisted-scope` },
      { name: 'relative path', path: 'etc/passwd' },
    ];
    for (const row of rows) {
      const answer = await session.invoke('plugin:fs|read_text_file', { path: row.path });
      assert.equal(answer.err, `forbidden path: ${row.path}`, row.name);
    }
    const asset = await session.executeAsync(`function (done) {
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('refused');
      img.src = 'asset://localhost/etc/passwd';
    }`);
    assert.equal(asset, 'refused');
  });
});
