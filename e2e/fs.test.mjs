// Reads of a granted folder, through the fs facility and the asset protocol,
// in this run and the next.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { startLumisk, makeHome } from './webdriver.mjs';

// A 2 x 2 opaque red PNG.
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(2, 0);
  header.writeUInt32BE(2, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.from([0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0]);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const drawImage = `function (src, done) {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.width; canvas.height = img.height;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    try { done({ pixel: Array.from(context.getImageData(0, 0, 1, 1).data) }); }
    catch (e) { done({ tainted: String(e) }); }
  };
  img.onerror = () => done({ refused: true });
  img.src = src;
}`;

describe('granted folders', () => {
  it('lists and reads a granted folder in this run and the next, and nothing outside it', async (t) => {
    const home = makeHome();
    const granted = path.join(home.home, 'Models Folder');
    fs.mkdirSync(path.join(granted, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(granted, 'model.vtube.json'), '{"Name":"Test"}');
    fs.writeFileSync(path.join(granted, 'icon.png'), tinyPng());
    const assetUrl = 'asset://localhost' + path.join(granted, 'icon.png').split('/').map(encodeURIComponent).join('/');

    const check = async (session) => {
      const listed = await session.invoke('plugin:fs|read_dir', { path: granted });
      assert.deepEqual(listed.ok.map((e) => [e.name, e.isDirectory]).sort(), [
        ['icon.png', false],
        ['model.vtube.json', false],
        ['sub', true],
      ]);
      assert.deepEqual(
        await session.invoke('plugin:fs|read_text_file', { path: path.join(granted, 'model.vtube.json') }),
        { ok: '{"Name":"Test"}' },
      );
      assert.deepEqual(await session.invoke('plugin:fs|exists', { path: path.join(granted, 'missing.json') }), {
        ok: false,
      });
      assert.deepEqual(await session.executeAsync(drawImage, assetUrl), { pixel: [255, 0, 0, 255] });
      for (const outside of ['/etc/passwd', `${granted}/../../../../etc/passwd`, `${home.dataDir}/.persisted-scope`]) {
        assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: outside }), {
          err: `forbidden path: ${outside}`,
        });
      }
    };

    const first = await startLumisk({ env: home.env });
    try {
      const grant = await first.invoke('allow_directory_in_fs_scope', { directoryPath: granted });
      if (grant.err && /not found|not available yet/.test(grant.err)) {
        t.skip(`folder grants have not landed: ${grant.err}`);
        return;
      }
      assert.deepEqual(grant, { ok: null });
      await check(first);
    } finally {
      await first.close();
    }
    const second = await startLumisk({ env: home.env });
    try {
      await check(second);
    } finally {
      await second.close();
    }
  });
  it('a revoked folder is no longer readable, through the fs facility or the asset protocol, in this run or the next', async (t) => {
    const home = makeHome();
    const granted = path.join(home.home, 'Live2D Models');
    fs.mkdirSync(path.join(granted, 'Aurora', 'textures'), { recursive: true });
    fs.writeFileSync(path.join(granted, 'Aurora', 'Aurora.vtube.json'), '{"ModelID":"a"}');
    fs.writeFileSync(path.join(granted, 'Aurora', 'textures', 'icon.png'), tinyPng());
    fs.writeFileSync(path.join(granted, 'Aurora', 'textures', 'other.png'), tinyPng());
    const file = path.join(granted, 'Aurora', 'Aurora.vtube.json');
    const asset = (name) =>
      'asset://localhost' + path.join(granted, 'Aurora', 'textures', name).split('/').map(encodeURIComponent).join('/');
    // The web view may keep an image it has shown in its memory cache: the
    // first run asks for one it never loaded.
    const refused = async (session, image) => {
      assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: file }), {
        err: `forbidden path: ${file}`,
      });
      assert.deepEqual(await session.invoke('plugin:fs|read_dir', { path: granted }), {
        err: `forbidden path: ${granted}`,
      });
      assert.deepEqual(await session.executeAsync(drawImage, image), { refused: true });
    };

    const first = await startLumisk({ env: home.env });
    try {
      const revoke = await first.invoke('plugin:fs-scope|revoke_directory', { path: granted });
      if (revoke.err && /not found/.test(revoke.err)) {
        t.skip(`folder revocation has not landed: ${revoke.err}`);
        return;
      }
      assert.deepEqual(await first.invoke('allow_directory_in_fs_scope', { directoryPath: granted }), { ok: null });
      assert.deepEqual(await first.invoke('plugin:fs|read_text_file', { path: file }), { ok: '{"ModelID":"a"}' });
      assert.deepEqual(await first.executeAsync(drawImage, asset('icon.png')), { pixel: [255, 0, 0, 255] });
      assert.deepEqual(await first.invoke('plugin:fs-scope|revoke_directory', { path: granted }), { ok: null });
      await refused(first, asset('other.png'));
    } finally {
      await first.close();
    }
    const second = await startLumisk({ env: home.env });
    try {
      await refused(second, asset('icon.png'));
    } finally {
      await second.close();
    }
  });

  // A FIFO with no writer once held the open on the main thread: the window,
  // its calls and WebDriver froze until a writer came.
  it('refuses a FIFO in a granted folder at once while the window keeps answering', async (t) => {
    const home = makeHome();
    const granted = path.join(home.home, 'Pipes');
    fs.mkdirSync(granted, { recursive: true });
    const fifo = path.join(granted, 'pipe');
    execFileSync('mkfifo', [fifo]);
    const session = await startLumisk({ env: home.env });
    try {
      const grant = await session.invoke('allow_directory_in_fs_scope', { directoryPath: granted });
      if (grant.err && /not found|not available yet/.test(grant.err)) {
        t.skip(`folder grants have not landed: ${grant.err}`);
        return;
      }
      const result = await session.executeAsync(
        `function (path, done) {
        const ipc = window.__LUMISK_IPC__;
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
        const lines = settle(ipc.invoke('plugin:fs|read_text_file_lines', { path }));
        (async () => {
          let slowest = 0;
          for (let i = 0; i < 20; i++) {
            const start = performance.now();
            await ipc.invoke('get_platform');
            slowest = Math.max(slowest, performance.now() - start);
          }
          done({ lines: await lines, slowest });
        })();
      }`,
        fifo,
      );
      assert.deepEqual(result.lines, { err: `failed to read ${fs.realpathSync(fifo)}: not a regular file` });
      // Loose: a frozen window would not answer at all, as no writer appears.
      assert.ok(result.slowest < 10000, `get_platform took ${result.slowest} ms`);
    } finally {
      await session.close();
    }
  });
});
