// The printable hotkey sheet in the real window: the model's file in a
// granted folder, the fake VTube Studio server reporting that model, and the
// three exports landing in the download folder. Checks what only WebKit can
// show: the module worker and its font chunks under the window's policy, the
// icon captured from the asset protocol, and the downloads.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { pageSizeMm, pixel, tool } from '../src/hotkeys/sheet/testPdf';
import { redPng } from '../src/hotkeys/sheet/testPng';
import { FakeVtsServer } from './fake-vts/server';
import { nativeSkipReason } from './nativeSkip';
import { tearDown, windowSteps } from './windowDriver';

const skipReason = nativeSkipReason('vts-sheet-native');

const MODEL_ID = 'model-hiyori-0001';
const NAME = 'ひより';

function writeModelFolder(root: string): string {
  const models = path.join(root, 'Live2DModels');
  const folder = path.join(models, 'Hiyori');
  fs.mkdirSync(path.join(folder, 'textures'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'textures', 'icon.png'), redPng(64));
  const hotkey = (id: string, name: string, trigger1: string) => ({
    HotkeyID: id,
    Name: name,
    Action: 'ToggleExpression',
    File: `${id}.exp3.json`,
    Folder: '表情',
    IsActive: true,
    Triggers: { Trigger1: trigger1, Trigger2: '', Trigger3: 'A', ScreenButton: -1 },
  });
  fs.writeFileSync(
    path.join(folder, 'Hiyori.vtube.json'),
    JSON.stringify({
      Name: NAME,
      ModelID: MODEL_ID,
      FileReferences: { Icon: 'textures\\icon.png' },
      Hotkeys: [hotkey('h1', '笑顔', 'LeftControl'), hotkey('h2', 'a,"b"', 'LeftShift'), hotkey('h3', 'Wave', '')],
    }),
  );
  return models;
}

describe.skipIf(skipReason !== null)('the hotkey sheet in the window', () => {
  let desktop: Desktop;
  let home: Home;
  let driver: Session;
  let downloads: string;
  const vts = new FakeVtsServer({ models: [{ modelName: 'Hiyori', modelID: MODEL_ID }] });
  const { find, clickWhenThere, clickUntil, connectTo } = windowSteps(() => driver);
  const saved = (name: string) =>
    waitUntil(
      () => {
        const file = path.join(downloads, name);
        return fs.existsSync(file) && fs.statSync(file).size > 0 && file;
      },
      60000,
      `the download ${name}`,
    );

  // The limit is above the sum of the start's own waits: a slow start fails
  // naming the step that was slow, not with the hook's limit while the start
  // runs on beside the clean-up.
  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-sheet-');
    downloads = path.join(home.home, 'Downloads');
    fs.mkdirSync(downloads);
    const models = writeModelFolder(home.home);
    await vts.start();
    driver = await startLumisk({ env: { ...desktop.env, ...home.env } });

    // The folder as the picker leaves it: granted on the native side, stored on the page's.
    expect(await driver.invoke('allow_directory_in_fs_scope', { directoryPath: models })).toEqual({ ok: null });
    await driver.execute(
      `function (folderPath) {
        localStorage.setItem('vts-settings-storage',
          JSON.stringify({ state: { folderPath, hasPermission: true, lastChecked: Date.now() }, version: 0 }));
      }`,
      models,
    );
    await driver.refresh();

    await connectTo(vts.port);

    await clickUntil(
      "//button[@aria-label='VTube Studio Model Data']",
      "//*[contains(concat(' ', @class, ' '), ' model-info-panel ')]",
      'the model icon',
    );
    // The button comes once the model's folder has been read.
    await clickUntil(
      "//button[@aria-label='Print Hotkeys' and not(@disabled)]",
      "//*[normalize-space(text())='Layout Settings']",
      'the print dialog',
    );
  }, 480000);

  afterAll(() => tearDown([() => driver?.close(), () => vts.stop(), () => desktop?.stop(), () => home?.remove()]));

  it('writes the PDF in its worker with the Japanese font and the captured icon', async () => {
    // The preview's icon must have loaded for the capture.
    await driver.waitFor(
      `function () { const i = document.querySelector('.sheet-preview-icon'); return !!i && i.complete && i.naturalWidth > 0; }`,
    );
    await clickWhenThere("//button[@aria-label='Generate and download PDF']", 'the PDF button');
    const pdf = await saved(`${NAME}_hotkeys.pdf`);
    // The file is complete once poppler can read it.
    await waitUntil(
      () => {
        try {
          return tool('pdfinfo', pdf).includes('Pages:');
        } catch {
          return false;
        }
      },
      10000,
      'a readable PDF',
    );
    expect(pageSizeMm(pdf)).toEqual([210, 297]);
    expect(tool('pdffonts', pdf)).toMatch(/BIZUDPGothic.*Identity-H\s+yes/);
    const text = tool('pdftotext', '-layout', pdf, '-');
    for (const part of [NAME, '表情', '笑顔', 'LeftControl + A']) expect(text).toContain(part);
    // The centre of the 50 mm icon, at 10 dpi: the red of the model's icon file.
    const [r, g, b] = pixel(pdf, 41, 13);
    // Resampled through the capture's canvas: red within a step or two.
    expect(r > 240 && g < 16 && b < 16, `icon pixel ${[r, g, b]}`).toBe(true);
    await waitUntil(
      () => find("//button[@aria-label='Generate and download PDF' and not(@disabled)]"),
      20000,
      'the PDF button to be idle again',
    );

    // The page itself never loaded the PDF writer or the font chunks; the worker did.
    const loaded = await driver.execute<string[]>(
      `function () { return performance.getEntriesByType('resource').map((e) => e.name); }`,
    );
    expect(loaded.filter((url) => /\/assets\/(regular|bold|jspdf)[^/]*\.js$/.test(url))).toEqual([]);
  });

  it('downloads the CSV and the Markdown under the model name', async () => {
    await clickWhenThere("//button[@aria-label='Generate and download CSV']", 'the CSV button');
    const csv = fs.readFileSync(await saved(`${NAME}_hotkeys.csv`), 'utf8');
    expect(csv.startsWith('\uFEFFModel Name,ひより\n\nGroup,Hotkey Name,Triggers\n')).toBe(true);
    expect(csv).toContain('表情,笑顔,LeftControl + A\n,"a,""b""",LeftShift + A\n,Wave,A\n');

    await clickWhenThere("//button[@aria-label='Generate and download Markdown']", 'the Markdown button');
    const md = fs.readFileSync(await saved(`${NAME}_hotkeys.md`), 'utf8');
    expect(md).toContain(`# ${NAME}\n\n---\n\n## 表情\n\n- **笑顔** - \`LeftControl + A\`\n`);
  });
});
