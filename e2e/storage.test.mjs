// What the page keeps between runs: its local storage, and its downloads.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startLumisk, makeHome, waitUntil, WAIT_MS } from './webdriver.mjs';

// Every file below `dir`, however deep.
function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

describe('page storage and downloads', () => {
  it('finds its local storage again after a restart', async () => {
    const home = makeHome();
    const first = await startLumisk({ env: home.env });
    try {
      await first.execute('function () { localStorage.setItem("vts_was_connected", "true"); return true; }');
      // Writes reach the disk a little later, in the data folder's local storage database.
      await waitUntil(
        () => filesUnder(home.dataDir).some((f) => fs.readFileSync(f).includes('vts_was_connected')),
        20000,
        'the item on disk',
      );
    } finally {
      await first.close();
    }
    const second = await startLumisk({ env: home.env });
    try {
      assert.equal(await second.execute('function () { return localStorage.getItem("vts_was_connected"); }'), 'true');
      assert.equal(await second.execute('function () { return location.origin; }'), 'app://localhost');
    } finally {
      await second.close();
    }
  });

  it('saves downloads in the download folder without overwriting', async () => {
    const home = makeHome();
    const downloads = path.join(home.home, 'Downloads');
    fs.mkdirSync(downloads);
    fs.writeFileSync(path.join(downloads, 'sheet_hotkeys.csv'), 'old');
    const session = await startLumisk({ env: home.env });
    try {
      await session.execute(`function () {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['a,b\\n1,2\\n'], { type: 'text/csv' }));
        a.download = 'sheet_hotkeys.csv';
        document.body.appendChild(a);
        a.click();
        return true;
      }`);
      const saved = path.join(downloads, 'sheet_hotkeys (1).csv');
      await waitUntil(
        () => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === 'a,b\n1,2\n',
        WAIT_MS,
        'the download',
      );
      assert.equal(fs.readFileSync(path.join(downloads, 'sheet_hotkeys.csv'), 'utf8'), 'old');
      assert.equal(await session.execute('function () { return location.href; }'), 'app://localhost/');
    } finally {
      await session.close();
    }
  });
});
