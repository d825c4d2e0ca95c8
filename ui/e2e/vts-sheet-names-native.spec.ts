// The hotkey sheet's files in the real window for models whose names are
// longer than a file name may be: each export still arrives, under a name
// cut to fit; and a download folder that cannot take a file is said in the
// dialog, with no success logged.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { FakeVtsServer } from './fake-vts/server';
import { nativeSkipReason } from './nativeSkip';
import { tearDown, windowSteps } from './windowDriver';

const skipReason = nativeSkipReason('vts-sheet-names-native');

const MODEL_ID = 'model-long-0001';
const LATIN = 'L'.repeat(299);
const JAPANESE = 'とても長いモデルの名前です'.repeat(10).slice(0, 120);

function writeModelFolder(root: string, name: string): string {
  const models = path.join(root, 'Live2DModels');
  const folder = path.join(models, 'Long');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(
    path.join(folder, 'Long.vtube.json'),
    JSON.stringify({
      Name: name,
      ModelID: MODEL_ID,
      Hotkeys: [
        {
          HotkeyID: 'h1',
          Name: 'Smile',
          Action: 'ToggleExpression',
          File: 'smile.exp3.json',
          Folder: 'Face',
          IsActive: true,
          Triggers: { Trigger1: 'LeftControl', Trigger2: '', Trigger3: 'A', ScreenButton: -1 },
        },
      ],
    }),
  );
  return models;
}

describe.skipIf(skipReason !== null)('hotkey sheets of long model names in the window', () => {
  let desktop: Desktop;
  const vts = new FakeVtsServer({ models: [{ modelName: 'Long', modelID: MODEL_ID }] });
  const opened: { driver: Session; home: Home }[] = [];

  beforeAll(async () => {
    desktop = await startDesktop();
    await vts.start();
  }, 180000);

  afterAll(async () => {
    const steps = [
      ...opened.map(
        ({ driver }) =>
          () =>
            driver.close().catch(() => undefined),
      ),
      () => vts.stop(),
      () => desktop?.stop(),
      ...opened.map(
        ({ home }) =>
          () =>
            home.remove(),
      ),
    ];
    await tearDown(steps);
  });

  // A window whose model bears `name`, with the print dialog open and the
  // page's console lines kept for the test.
  async function openSheet(name: string) {
    // One instance at a time on a desktop: the window before goes first.
    for (const earlier of opened) await earlier.driver.close().catch(() => undefined);
    const home = makeHome('lumisk-names-');
    const downloads = path.join(home.home, 'Downloads');
    fs.mkdirSync(downloads);
    const models = writeModelFolder(home.home, name);
    const driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
    opened.push({ driver, home });
    const steps = windowSteps(() => driver);
    expect(await driver.invoke('allow_directory_in_fs_scope', { directoryPath: models })).toEqual({ ok: null });
    await driver.execute(
      `function (folderPath) {
        localStorage.setItem('vts-settings-storage',
          JSON.stringify({ state: { folderPath, hasPermission: true, lastChecked: Date.now() }, version: 0 }));
      }`,
      models,
    );
    await driver.refresh();
    await steps.connectTo(vts.port);
    await steps.clickUntil(
      "//button[@aria-label='VTube Studio Model Data']",
      "//*[contains(concat(' ', @class, ' '), ' model-info-panel ')]",
      'the model icon',
    );
    await steps.clickUntil(
      "//button[@aria-label='Print Hotkeys' and not(@disabled)]",
      "//*[normalize-space(text())='Layout Settings']",
      'the print dialog',
    );
    await driver.execute(`function () {
      window.__logs = [];
      for (const level of ['log', 'error']) {
        const real = console[level].bind(console);
        console[level] = (...args) => { window.__logs.push(level + ': ' + args.map(String).join(' ')); real(...args); };
      }
    }`);
    const exportAll = async () => {
      for (const kind of ['PDF', 'CSV', 'Markdown']) {
        await steps.clickWhenThere(`//button[@aria-label='Generate and download ${kind}' and not(@disabled)]`, kind);
        // Each is said in the dialog before the next is asked for.
        await waitUntil(
          () =>
            driver.execute<boolean>(
              `function (kind) { return window.__logs.some((l) => l.includes(kind + ' generated successfully') || l.startsWith('error: Failed to generate')); }`,
              kind,
            ),
          60000,
          `the ${kind} to be saved`,
        );
        await driver.execute('function () { window.__logs.length = 0; }');
      }
    };
    return { driver, downloads, steps, exportAll };
  }

  const savedFiles = (downloads: string) =>
    waitUntil(
      () => {
        const names = fs.readdirSync(downloads).sort();
        return names.length === 3 && names.every((n) => fs.statSync(path.join(downloads, n)).size > 0) && names;
      },
      60000,
      'the three files',
    );

  it.each([
    { language: 'Latin', name: LATIN, kept: 'L'.repeat(200) },
    { language: 'Japanese', name: JAPANESE, kept: JAPANESE.slice(0, 60) },
  ])(
    'saves the PDF, CSV and MD of a $language name under a shortened name',
    async ({ name, kept }) => {
      const { downloads, exportAll } = await openSheet(name);
      await exportAll();
      const names = await savedFiles(downloads);
      expect(names.map((n) => path.extname(n)).sort()).toEqual(['.csv', '.md', '.pdf']);
      for (const file of names) {
        console.log(`[names] ${Buffer.byteLength(file)} bytes, ${[...file].length} characters: …${file.slice(-20)}`);
        expect(Buffer.byteLength(file)).toBeLessThanOrEqual(255);
        expect(file.startsWith(kept), file).toBe(true);
      }
    },
    480000,
  );

  it('says in the dialog that a file could not be saved, and logs no success', async () => {
    const { driver, downloads, steps } = await openSheet('Hiyori');
    // A file where the folder should be: no save succeeds, even as root.
    fs.rmSync(downloads, { recursive: true });
    fs.writeFileSync(downloads, 'not a folder');
    await steps.clickWhenThere("//button[@aria-label='Generate and download CSV']", 'the CSV button');
    const alert = await waitUntil(
      () =>
        driver.execute<string | null>(
          `function () { const a = document.querySelector('[role=alert]'); return a && a.textContent; }`,
        ),
      60000,
      'the failure in the dialog',
    );
    expect(alert).toBe(`Could not save Hiyori_hotkeys.csv: cannot save in ${downloads}: Not a directory`);
    const logs = await driver.execute<string[]>('function () { return window.__logs; }');
    expect(logs.filter((l) => l.includes('generated successfully'))).toEqual([]);
    expect(fs.readFileSync(downloads, 'utf8')).toBe('not a folder');
  }, 480000);
});
