// The printable hotkey sheet in Chromium: the print dialog of the model
// information, the PDF made by the real worker with its font chunks, the
// CSV and Markdown downloads, and the worker's end after the dialog closes.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expectSheetFits, pageSizeMm, tool } from '../src/hotkeys/sheet/testPdf';
import {
  EXAMPLE_HOTKEYS,
  LONG_FOLDER_NAME,
  LONG_HOTKEY_NAME,
  LONG_NAME_HOTKEYS,
  keysOf,
  type HotkeySpec,
} from '../src/hotkeys/sheet/testSheets';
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

/** A model file of the sheet tests' own hotkeys. */
const fileOf = (hotkeys: readonly HotkeySpec[]) =>
  JSON.stringify({
    Name: 'Aurora',
    ModelID: MODEL,
    Hotkeys: hotkeys.map((h, i) => ({
      HotkeyID: `hk-${i}`,
      Name: h.name ?? '',
      Action: 'ToggleExpression',
      File: '',
      Folder: h.folder ?? '',
      IsActive: true,
      Triggers: {
        Trigger1: h.keys?.[0] ?? '',
        Trigger2: h.keys?.[1] ?? '',
        Trigger3: h.keys?.[2] ?? '',
        ScreenButton: -1,
      },
    })),
  });

async function printDialog(file = FILE): Promise<Page> {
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
    { dir: MODELS_DIR, file },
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

  async function choose(page: Page, setting: string, value: string): Promise<void> {
    await page.getByRole('combobox', { name: setting }).click();
    await page.getByRole('option', { name: value, exact: true }).click();
  }

  async function savedPdf(page: Page, name: string): Promise<string> {
    const download = page.waitForEvent('download', { timeout: 60000 });
    await page.getByRole('button', { name: 'Generate and download PDF' }).click();
    const path = join(dir, name);
    await (await download).saveAs(path);
    await page.getByRole('button', { name: 'Generate and download PDF' }).waitFor();
    return path;
  }

  /**
   * The preview's cells and group titles as drawn: each text inside its cell
   * (or the page's content box), one line each, none over another.
   */
  const previewFaults = (page: Page) =>
    page.evaluate(() => {
      const faults: string[] = [];
      const preview = document.querySelector('[data-testid="sheet-preview"]')!;
      const box = preview.getBoundingClientRect();
      const style = getComputedStyle(preview);
      const left = box.left + parseFloat(style.paddingLeft);
      const right = box.right - parseFloat(style.paddingRight);
      if (preview.scrollWidth > preview.clientWidth) faults.push('the page scrolls sideways');
      for (const h2 of preview.querySelectorAll('h2')) {
        const r = h2.getBoundingClientRect();
        const last = h2.lastElementChild?.getBoundingClientRect() ?? r;
        if (Math.max(r.left, last.left) < left - 0.5 || last.right > right + 0.5 || h2.scrollWidth > h2.clientWidth)
          faults.push(`group title "${h2.textContent}" leaves the page`);
      }
      for (const cell of preview.querySelectorAll('.sheet-preview-cell')) {
        const c = cell.getBoundingClientRect();
        const parts = [...cell.querySelectorAll('.sheet-preview-name, .sheet-preview-keys > span')];
        const rects = parts.map((p) => p.getBoundingClientRect());
        parts.forEach((p, i) => {
          const r = rects[i]!;
          if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5)
            faults.push(`"${p.textContent}" leaves its cell`);
          // One line: no taller than its own line box.
          if (r.height > parseFloat(getComputedStyle(p).fontSize) * 1.6) faults.push(`"${p.textContent}" wraps`);
          for (let j = i + 1; j < rects.length; j++) {
            const o = rects[j]!;
            const dx = Math.min(r.right, o.right) - Math.max(r.left, o.left);
            const dy = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
            if (dx > 0.5 && dy > 0.5) faults.push(`"${p.textContent}" over "${parts[j]!.textContent}"`);
          }
        });
      }
      return faults;
    });

  const previewLabels = (page: Page) =>
    page.locator('.sheet-preview-keys').evaluateAll((labels) => labels.map((l) => l.textContent ?? ''));

  it('prints the example model whole at 3 columns/L and 4 columns/M, in the PDF and its preview', async () => {
    const page = await printDialog(fileOf(EXAMPLE_HOTKEYS));
    const keys = keysOf(EXAMPLE_HOTKEYS);
    for (const [columns, font] of [
      ['3', 'L'],
      ['4', 'M'],
    ] as const) {
      await choose(page, 'Columns', columns);
      await choose(page, 'Font', font);
      expect(await previewFaults(page), `preview at ${columns}/${font}`).toEqual([]);
      // Lines joined again give each label whole: " +" ends a line, a key never.
      const labels = (await previewLabels(page)).join(' ');
      for (const key of keys) expect(labels).toContain(key);
      const words = expectSheetFits(await savedPdf(page, `example-${columns}${font}.pdf`), 12.7, keys);
      expect(words.map((w) => w.word)).toContain('Tears');
    }
  });

  it('cuts long hotkey and folder names with an ellipsis and leaves the settings their width', async () => {
    const page = await printDialog(fileOf(LONG_NAME_HOTKEYS));
    await choose(page, 'Columns', '4');
    await choose(page, 'Font', 'L');
    const settings = page.locator('.hotkey-print-settings-pane');
    const before = await settings.evaluate((e) => e.getBoundingClientRect().width);
    await page.getByRole('textbox', { name: 'Rigger', exact: true }).fill('R'.repeat(200));
    expect(await settings.evaluate((e) => [e.getBoundingClientRect().width, e.scrollWidth > e.clientWidth])).toEqual([
      before,
      false,
    ]);
    expect(await previewFaults(page)).toEqual([]);
    const cut = await page.locator('.sheet-preview-name, .sheet-preview-group h2').allTextContents();
    expect(cut.filter((t) => t.endsWith('\u2026')).length).toBeGreaterThanOrEqual(3);
    await page.screenshot({ path: join(tmpdir(), 'lumisk-sheet-long-names.png') });

    const words = expectSheetFits(await savedPdf(page, 'long-names.pdf'), 12.7, keysOf(LONG_NAME_HOTKEYS));
    const text = words.map((w) => w.word);
    const cuts = text.filter((w) => w.endsWith('\u2026'));
    expect(cuts.length).toBeGreaterThanOrEqual(3);
    for (const w of cuts)
      expect(LONG_HOTKEY_NAME.includes(w.slice(0, -1)) || LONG_FOLDER_NAME.includes(w.slice(0, -1))).toBe(true);
  });
});
