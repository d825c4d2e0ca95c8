// Reads of a granted folder, through the fs facility and the asset protocol,
// in this run and the next.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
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
});
