// The printable hotkey sheet in Chromium: the print dialog of the model
// information, the PDF made by the real worker with its font chunks, the
// CSV and Markdown downloads, and the worker's end after the dialog closes.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pageSizeMm, tool } from '../src/hotkeySheet/testPdf';
import { browserSuite } from './fake-vts/browser';
import { FakeVtsServer } from './fake-vts/server';

const suite = browserSuite(null);

const MODEL = 'model-aurora-0001';
const MODELS_DIR = '/home/streamer/Live2DModels';
const triggers = (Trigger1: string, Trigger3: string) => ({ Trigger1, Trigger2: '', Trigger3, ScreenButton: -1 });
const hotkey = (n: number, Folder: string) => ({
  HotkeyID: `hk-${Folder}-${n}`,
  Name: `${Folder} ${n}`,
  Action: 'ToggleExpression',
  File: '',
  Folder,
  IsActive: true,
  Triggers: triggers(n % 2 ? 'LeftControl' : '', 'A'),
});
// Three folders of twenty and no icon: one page of 424.5 mm.
const FILE = JSON.stringify({
  Name: 'オーロラ',
  ModelID: MODEL,
  Hotkeys: ['Face', 'Body', 'Hands'].flatMap((folder) => Array.from({ length: 20 }, (_, i) => hotkey(i, folder))),
});

let dir: string;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'sheet-browser-'));
});
afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
});

async function printDialog(): Promise<Page> {
  suite.vts = new FakeVtsServer();
  const port = await suite.vts.start();
  const page = await suite.open({
    'vts-settings-storage': JSON.stringify({
      state: { folderPath: MODELS_DIR, hasPermission: true, lastChecked: 1 },
      version: 0,
    }),
  });
  await page.evaluate(
    async ({ dir, file }) => {
      const h = (window as any).__h;
      h.fakeFs.add({ [`${dir}/Aurora/Aurora.vtube.json`]: file });
      await h.invoke('allow_directory_in_fs_scope', { directoryPath: dir });
    },
    { dir: MODELS_DIR, file: FILE },
  );
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
  await page.getByRole('button', { name: 'Print Hotkeys' }).click();
  await page.getByText('Layout Settings').waitFor();
  return page;
}

// The print dialog is the upper of the two open dialogs.
const closePrintDialog = (page: Page) => page.getByRole('dialog').last().getByRole('button', { name: 'Close' }).click();
const logs = (page: Page) => page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text) as string[]);

describe('the hotkey sheet', () => {
  it('downloads a tall one-page PDF made in the worker with the embedded font', async () => {
    const page = await printDialog();
    const download = page.waitForEvent('download', { timeout: 60000 });
    await page.getByRole('button', { name: 'Generate and download PDF' }).click();
    await page.getByRole('button', { name: 'Generating PDF...' }).waitFor();
    const file = await download;
    expect(file.suggestedFilename()).toBe('オーロラ_hotkeys.pdf');
    const path = join(dir, 'sheet.pdf');
    await file.saveAs(path);
    // Without an icon reference the icon is not counted: 474.5 - 50 mm.
    expect(pageSizeMm(path)).toEqual([210, 424.5]);
    expect(tool('pdffonts', path)).toContain('BIZUDPGothic');
    expect(tool('pdftotext', path, '-')).toContain('オーロラ');
    await page.getByRole('button', { name: 'Generate and download PDF' }).waitFor();
    expect(await logs(page)).toContain(
      'PDF generated successfully with Web Worker (memory will be cleaned up): オーロラ_hotkeys.pdf',
    );
    // The page never loaded the writer or the faces itself.
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    expect(loaded.filter((u) => /sheet-font|jspdf/.test(u))).toEqual([]);
    await page.screenshot({ path: join(tmpdir(), 'lumisk-sheet-dialog.png') });
  });

  it('downloads the CSV and the Markdown', async () => {
    const page = await printDialog();
    const saved = async (name: string) => {
      const download = page.waitForEvent('download');
      await page.getByRole('button', { name }).click();
      const file = await download;
      const path = join(dir, file.suggestedFilename());
      await file.saveAs(path);
      return { name: file.suggestedFilename(), text: readFileSync(path, 'utf8') };
    };
    const csv = await saved('Generate and download CSV');
    expect(csv.name).toBe('オーロラ_hotkeys.csv');
    expect(
      csv.text.startsWith(
        '\uFEFFModel Name,オーロラ\n\nGroup,Hotkey Name,Triggers\nFace,Face 0,A\n,Face 1,LeftControl + A\n',
      ),
    ).toBe(true);
    const md = await saved('Generate and download Markdown');
    expect(md.name).toBe('オーロラ_hotkeys.md');
    expect(md.text).toContain('# オーロラ\n\n---\n\n## Face\n\n- **Face 0** - `A`\n- **Face 1** - `LeftControl + A`\n');
  });

  // Reopening within the second is left to the unit tests: on a loaded machine a click can take that long.
  it('ends the worker a second after closing, and the button leaves "Generating PDF..."', async () => {
    const page = await printDialog();
    await page.getByRole('button', { name: 'Generate and download PDF' }).click();
    await page.getByRole('button', { name: 'Generating PDF...' }).waitFor();
    await closePrintDialog(page);
    await expect
      .poll(() => logs(page), { timeout: 5000 })
      .toContain('Dialog closed - terminating PDF worker to free memory');
    await page.getByRole('button', { name: 'Print Hotkeys' }).click();
    await page.getByRole('button', { name: 'Generate and download PDF' }).waitFor({ timeout: 5000 });
    // A sheet still being written when the worker ended fails once, as
    // terminated; on a fast machine the sheet may be done before the close.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const failures = (await logs(page)).filter((l) => l.startsWith('Failed to generate PDF with Web Worker:'));
    expect(failures.length).toBeLessThanOrEqual(1);
    for (const line of failures) expect(line).toBe('Failed to generate PDF with Web Worker: Worker error: terminated');
  });
});
