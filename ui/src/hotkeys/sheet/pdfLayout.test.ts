// @vitest-environment node
// The sheet laid out by the real PDF writer with the embedded font, checked
// with poppler's tools (scripts/setup installs them and the font).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsPDF } from 'jspdf';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { sheetFontBase64 } from '../../../sheetFonts';
import { getModelHotkeys, type ModelInfo } from '../../lib/modelFile';
import { layoutSheet, SHEET_FONT, type PdfRequest, type SheetFonts } from './pdfLayout';
import { defaultSheetConfig, fontSizeOptions, groupHotkeys, type SheetConfig } from './sheet';
import { expectSheetFits, pageSizeMm, pixel, tool } from './testPdf';
import { redPngDataUrl } from './testPng';
import {
  EXAMPLE_HOTKEYS,
  LONG_FOLDER_NAME,
  LONG_HOTKEY_NAME,
  LONG_NAME_HOTKEYS,
  TEXTS,
  WITH_ICON,
  groupsOf,
  keysOf,
  modelWith,
} from './testSheets';

let dir: string;
let fonts: SheetFonts;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'sheet-'));
  fonts = { regular: sheetFontBase64('regular'), bold: sheetFontBase64('bold') };
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function request(model: ModelInfo | null, changes: Partial<SheetConfig> = {}, icon = true): PdfRequest {
  const config = { ...defaultSheetConfig(false), ...changes };
  return {
    currentModel: model,
    groupedHotkeys: [...groupHotkeys(model, getModelHotkeys(model), config.groupingMode, TEXTS)],
    config,
    fontSizeOptions,
    translations: { noModelLoaded: 'No Model Loaded', artist: 'Artist', rigger: 'Rigger' },
    ...(icon ? { iconDataUrl: redPngDataUrl() } : {}),
  };
}

let count = 0;
function write(req: PdfRequest, withFonts: SheetFonts | null = fonts): { path: string; filename: string } {
  const { doc, filename } = layoutSheet(jsPDF, withFonts, req);
  const path = join(dir, `sheet-${count++}.pdf`);
  writeFileSync(path, Buffer.from(doc.output('arraybuffer')));
  return { path, filename };
}

// Each sheet with the embedded faces takes the writer a few seconds.
describe('the PDF sheet', { timeout: 60_000 }, () => {
  it.each([
    { name: 'one group of three fits A4', model: modelWith(groupsOf(1, 3), WITH_ICON), changes: {}, size: [210, 297] },
    {
      name: 'three groups of twenty make one tall page',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: {},
      size: [210, 474.5],
    },
    {
      name: 'artist and rigger add their lines',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: { artist: 'Ann', rigger: 'Rob' },
      size: [210, 506.5],
    },
    { name: 'no active hotkeys', model: modelWith([], WITH_ICON), changes: {}, size: [210, 297] },
  ])('$name: $size mm, a single page', ({ model, changes, size }) => {
    // The height comes from the estimate alone, so the quick built-in face serves.
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path, filename } = write(request(model, changes), null);
    expect(pageSizeMm(path)).toEqual(size);
    expect(tool('pdfinfo', path)).toMatch(/Pages:\s+1\n/);
    expect(filename).toBe('Hiyori_hotkeys.pdf');
  });

  it('embeds the Japanese font and its text can be read back', () => {
    const model = { ...modelWith([{ name: '笑顔', folder: '表情', keys: ['LeftControl', '', 'A'] }]), name: 'ひより' };
    const { path } = write(request(model, { artist: '田中', useShortTriggerKeys: true }));
    const fontsList = tool('pdffonts', path);
    expect(fontsList).toContain(SHEET_FONT);
    const embedded = fontsList.split('\n').filter((line) => line.includes(SHEET_FONT));
    expect(embedded.length).toBeGreaterThan(0);
    // emb and uni: the faces are in the file, with a map back to Unicode.
    for (const line of embedded) expect(line).toMatch(/Identity-H\s+yes\s+(yes|no)\s+yes\s/);
    const text = tool('pdftotext', '-layout', path, '-');
    for (const part of ['ひより', 'Artist: 田中', '表情', '笑顔', 'L-Ctrl + A']) expect(text).toContain(part);
  });

  it('titles a sheet without a model with the no-model text and names the file "model"', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path, filename } = write(request(null, {}, false), null);
    expect(filename).toBe('model_hotkeys.pdf');
    expect(tool('pdftotext', path, '-')).toContain('No Model Loaded');
  });

  it.each([
    { name: 'six digits', color: '#ffffff', rgb: [255, 255, 255] },
    { name: 'six digits without "#"', color: '3366CC', rgb: [0x33, 0x66, 0xcc] },
    { name: 'three digits print black', color: '#fff', rgb: [0, 0, 0] },
  ])('fills the page with the background colour: $name', ({ color, rgb }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path } = write(request(modelWith([]), { backgroundColor: color }, false), null);
    expect(pixel(path, 2, 100)).toEqual(rgb);
  });

  it('draws the icon centred at the top', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path } = write(request(modelWith([], WITH_ICON)), null);
    // 10 dpi: the 50 mm icon spans x 31..51 and y 3..23 of an 83-pixel-wide page.
    expect(pixel(path, 41, 13)).toEqual([255, 0, 0]);
    expect(pixel(path, 10, 13)).toEqual([255, 255, 255]);
  });

  it('goes on without an icon that cannot be drawn', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { path } = write({
      ...request(modelWith(groupsOf(1, 3), WITH_ICON)),
      iconDataUrl: 'data:image/png;base64,AAAA',
    });
    expect(error).toHaveBeenCalledWith('Failed to add rasterized icon:', expect.anything());
    expect(pageSizeMm(path)).toEqual([210, 297]);
    expect(pixel(path, 41, 13)).toEqual([255, 255, 255]);
  });

  it('splits a sheet taller than a PDF page may be, keeping every hotkey', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // One column of 800 rows of 9.5 mm: about 7.6 m, past the 5080 mm a page may have.
    const { path } = write(request(modelWith(groupsOf(1, 800)), { columnCount: 1 }, false), null);
    const info = tool('pdfinfo', '-f', '1', '-l', '9', path);
    const pages = Number(/Pages:\s+(\d+)/.exec(info)![1]);
    expect(pages).toBe(2);
    const heights = [...info.matchAll(/Page\s+\d+ size:\s+[\d.]+ x ([\d.]+) pts/g)].map(
      (m) => (Number(m[1]) / 72) * 25.4,
    );
    expect(heights).toHaveLength(2);
    for (const h of heights) expect(h).toBeLessThanOrEqual(5080.01);
    const names = tool('pdftotext', path, '-').match(/Hotkey \d+/g) ?? [];
    expect(new Set(names)).toEqual(new Set(Array.from({ length: 800 }, (_, i) => `Hotkey ${i}`)));
    expect(names).toHaveLength(800);
  });

  it.each([
    { name: 'the built-in face', fonts: false },
    { name: 'the embedded face', fonts: true },
  ])('keeps a title of 300 characters and long credits on the page: $name', ({ fonts: embedded }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const words = (n: number, word: string) => Array.from({ length: n }, (_, i) => `${word}${i}`).join(' ');
    const title = words(50, 'Title').slice(0, 300);
    const artist = words(40, 'Ann');
    const model = { ...modelWith(groupsOf(1, 3)), name: title };
    const { path } = write(request(model, { artist, date: words(30, 'Note') }, false), embedded ? fonts : null);
    const boxes = [
      ...tool('pdftotext', '-bbox', path, '-').matchAll(/xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)</g),
    ].map((m) => ({ min: Number(m[1]), max: Number(m[2]), word: m[3]! }));
    const pageWidthPt = (210 / 25.4) * 72;
    for (const b of boxes) {
      expect(b.min, b.word).toBeGreaterThanOrEqual(0);
      expect(b.max, b.word).toBeLessThanOrEqual(pageWidthPt);
    }
    const text = boxes.map((b) => b.word).join(' ');
    for (const part of [title, artist]) for (const word of part.split(' ')) expect(text).toContain(word);
    expect(text).toContain('Note29');
  });

  // The row's height is fixed: a label too wide breaks between its keys and
  // shrinks, a name shrinks and is cut, and nothing reaches the next row.
  it.each([
    { name: 'the example at 3 columns, L', hotkeys: EXAMPLE_HOTKEYS, columnCount: 3, size: 'l', embedded: true },
    { name: 'the example at 4 columns, M', hotkeys: EXAMPLE_HOTKEYS, columnCount: 4, size: 'm', embedded: true },
    { name: 'long names at 4 columns, L', hotkeys: LONG_NAME_HOTKEYS, columnCount: 4, size: 'l', embedded: true },
    { name: 'long names in the built-in face', hotkeys: LONG_NAME_HOTKEYS, columnCount: 3, size: 'm', embedded: false },
  ])('keeps every cell whole and inside the margins: $name', ({ hotkeys, columnCount, size, embedded }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const req = request(modelWith(hotkeys), { columnCount, selectedFontSize: size, showGroupNumbers: true }, false);
    const { path } = write(req, embedded ? fonts : null);
    const words = expectSheetFits(path, 12.7, keysOf(hotkeys));
    const text = words.map((w) => w.word);
    // What no label may print: a key cut short, or a run of dashes through a word.
    for (const cut of ['LeftCont', 'RightMouseB', 'Num', 'Esc']) expect(text).not.toContain(cut);
    if (hotkeys === LONG_NAME_HOTKEYS) {
      const ellipsis = embedded ? '\u2026' : '...';
      const cuts = text.filter((w) => w.endsWith(ellipsis));
      // The hotkey name twice, the folder's title once.
      expect(cuts.length).toBeGreaterThanOrEqual(3);
      for (const w of cuts) {
        const head = w.slice(0, -ellipsis.length);
        expect(LONG_HOTKEY_NAME.includes(head) || LONG_FOLDER_NAME.includes(head), w).toBe(true);
      }
      expect(text).not.toContain(LONG_FOLDER_NAME.split(' ').at(-1));
    }
  });

  it('names the characters that no face of the sheet can draw', () => {
    const model = { ...modelWith([{ name: 'Smile 😀', folder: '表情' }, { name: 'Wink ✓ ok' }]), name: 'ひより' };
    const { missingCharacters } = layoutSheet(jsPDF, fonts, request(model, {}, false));
    expect(missingCharacters).toContain('😀');
    expect(missingCharacters).not.toContain('ひ');
    expect(missingCharacters).not.toContain(' ');
  });

  it('falls back to Helvetica when the font cannot be selected', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path } = write(request(modelWith(groupsOf(1, 3)), {}, false), null);
    expect(warn).toHaveBeenCalled();
    expect(tool('pdffonts', path)).toContain('Helvetica');
    expect(tool('pdftotext', path, '-')).toContain('Hotkey 0');
  });
});
