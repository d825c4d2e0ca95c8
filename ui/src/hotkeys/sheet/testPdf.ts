// Reads PDF files with poppler's tools (scripts/setup installs them).
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { expect } from 'vitest';

export const tool = (name: string, ...args: string[]) => execFileSync(name, args, { encoding: 'utf8' });

/** Page size in millimetres, from pdfinfo's points. */
export function pageSizeMm(path: string): [number, number] {
  const match = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(tool('pdfinfo', path));
  expect(match).not.toBeNull();
  const mm = (pt: string) => Math.round((Number(pt) / 72) * 25.4 * 10) / 10;
  return [mm(match![1]!), mm(match![2]!)];
}

/** The RGB of one pixel of the page rendered at 10 dpi. */
export function pixel(path: string, x: number, y: number): [number, number, number] {
  const out = `${path}-px`;
  execFileSync('pdftoppm', ['-r', '10', '-singlefile', path, out]);
  const ppm = readFileSync(`${out}.ppm`);
  rmSync(`${out}.ppm`);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString('latin1'));
  expect(header).not.toBeNull();
  const width = Number(header![1]);
  const offset = header![0].length + (y * width + x) * 3;
  return [ppm[offset]!, ppm[offset + 1]!, ppm[offset + 2]!];
}

export interface WordBox {
  page: number;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
  word: string;
}

const unescape = (text: string) =>
  text.replace(
    /&(amp|lt|gt|quot|apos);/g,
    (_, e: string) => ({ amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" })[e]!,
  );

/** Every word of the PDF with its box in points, and each page's size, as `pdftotext -bbox` reads them. */
export function wordBoxes(path: string): { pages: Array<{ width: number; height: number }>; words: WordBox[] } {
  const xml = tool('pdftotext', '-bbox', path, '-');
  const pages: Array<{ width: number; height: number }> = [];
  const words: WordBox[] = [];
  for (const part of xml.split(/<page /).slice(1)) {
    const size = /^width="([\d.]+)" height="([\d.]+)"/.exec(part);
    expect(size).not.toBeNull();
    pages.push({ width: Number(size![1]), height: Number(size![2]) });
    for (const m of part.matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)) {
      const [xMin, yMin, xMax, yMax] = [m[1], m[2], m[3], m[4]].map(Number) as [number, number, number, number];
      words.push({ page: pages.length - 1, xMin, yMin, xMax, yMax, word: unescape(m[5]!) });
    }
  }
  return { pages, words };
}

/**
 * What a printed sheet must hold to: every word inside the side margins and
 * on its page, no word's box over another's (a tolerance of `slackPt` for
 * the faces' generous boxes), and each of `keys` printed whole as often as
 * it is bound. Returns the words for further checks.
 */
export function expectSheetFits(path: string, marginMm: number, keys: readonly string[], slackPt = 0.5): WordBox[] {
  const { pages, words } = wordBoxes(path);
  const margin = (marginMm / 25.4) * 72;
  for (const w of words) {
    const page = pages[w.page]!;
    expect(w.xMin, `"${w.word}" starts left of the margin`).toBeGreaterThanOrEqual(margin - slackPt);
    expect(w.xMax, `"${w.word}" ends right of the margin`).toBeLessThanOrEqual(page.width - margin + slackPt);
    expect(w.yMin, `"${w.word}" above the page`).toBeGreaterThanOrEqual(0);
    expect(w.yMax, `"${w.word}" below the page`).toBeLessThanOrEqual(page.height);
  }
  const overlaps: string[] = [];
  for (let i = 0; i < words.length; i++) {
    for (let j = i + 1; j < words.length; j++) {
      const [a, b] = [words[i]!, words[j]!];
      if (a.page !== b.page) continue;
      const dx = Math.min(a.xMax, b.xMax) - Math.max(a.xMin, b.xMin);
      const dy = Math.min(a.yMax, b.yMax) - Math.max(a.yMin, b.yMin);
      if (dx > slackPt && dy > slackPt) overlaps.push(`"${a.word}" over "${b.word}"`);
    }
  }
  expect(overlaps).toEqual([]);
  const printed = new Map<string, number>();
  for (const w of words) printed.set(w.word, (printed.get(w.word) ?? 0) + 1);
  const bound = new Map<string, number>();
  for (const key of keys) bound.set(key, (bound.get(key) ?? 0) + 1);
  for (const [key, times] of bound)
    expect(printed.get(key) ?? 0, `"${key}" printed whole`).toBeGreaterThanOrEqual(times);
  return words;
}
