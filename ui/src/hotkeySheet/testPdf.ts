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
