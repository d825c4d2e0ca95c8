// @vitest-environment node
// The sheet laid out by the real PDF writer with the embedded font, checked
// with poppler's tools (scripts/setup installs them and the font).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsPDF } from 'jspdf';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { sheetFontBase64 } from '../../sheetFonts';
import { getModelHotkeys, type ModelInfo } from '../lib/modelFile';
import { layoutSheet, SHEET_FONT, type PdfRequest, type SheetFonts } from './pdfLayout';
import { defaultSheetConfig, fontSizeOptions, groupHotkeys, type SheetConfig } from './sheet';
import { pageSizeMm, pixel, tool } from './testPdf';
import { redPngDataUrl } from './testPng';
import { TEXTS, WITH_ICON, groupsOf, modelWith } from './testSheets';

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

  it('falls back to Helvetica when the font cannot be selected', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path } = write(request(modelWith(groupsOf(1, 3)), {}, false), null);
    expect(warn).toHaveBeenCalled();
    expect(tool('pdffonts', path)).toContain('Helvetica');
    expect(tool('pdftotext', path, '-')).toContain('Hotkey 0');
  });
});
