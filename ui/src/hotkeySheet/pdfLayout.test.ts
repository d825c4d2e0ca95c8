// @vitest-environment node
// The sheet laid out by the real PDF writer with the embedded font, checked
// with poppler's tools (scripts/setup installs them and the font).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { jsPDF } from 'jspdf';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { sheetFontBase64 } from '../../sheetFonts';
import { getModelHotkeys, type ModelInfo } from '../vtsFolder/modelFile';
import { layoutSheet, SHEET_FONT, type PdfRequest, type SheetFonts } from './pdfLayout';
import { defaultSheetConfig, fontSizeOptions, groupHotkeys, type SheetConfig } from './sheet';
import { TEXTS, WITH_ICON, groupsOf, modelWith } from './testSheets';

let dir: string;
let fonts: SheetFonts;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'sheet-'));
  fonts = { regular: sheetFontBase64('regular'), bold: sheetFontBase64('bold') };
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}
/** A small opaque red PNG, as the icon capture would hand it over. */
function redPngDataUrl(size = 8): string {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3, Buffer.from([255, 0, 0]))]);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array.from({ length: size }, () => row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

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

const tool = (name: string, ...args: string[]) => execFileSync(name, args, { encoding: 'utf8' });

/** Page size in millimetres, from pdfinfo's points. */
function pageSizeMm(path: string): [number, number] {
  const match = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(tool('pdfinfo', path));
  expect(match).not.toBeNull();
  const mm = (pt: string) => Math.round((Number(pt) / 72) * 25.4 * 10) / 10;
  return [mm(match![1]!), mm(match![2]!)];
}

/** The RGB of one pixel of the page rendered at 10 dpi. */
function pixel(path: string, x: number, y: number): [number, number, number] {
  const out = join(dir, `px-${count++}`);
  execFileSync('pdftoppm', ['-r', '10', '-singlefile', path, out]);
  const ppm = readFileSync(`${out}.ppm`);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString('latin1'));
  expect(header).not.toBeNull();
  const width = Number(header![1]);
  const offset = header![0].length + (y * width + x) * 3;
  return [ppm[offset]!, ppm[offset + 1]!, ppm[offset + 2]!];
}

describe('the PDF sheet', () => {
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
    const { path, filename } = write(request(model, changes));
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
    const { path, filename } = write(request(null, {}, false));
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
