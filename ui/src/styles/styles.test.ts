import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { buildPalette, DEFAULT_THEME_HC } from '../stores/palette';

// Read as a file: the test runner hands style imports over empty.
const sheet = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'index.css'), 'utf8');

// Every oklch() literal outside the eleven palette defaults, with its hue.
function literalHues(css: string): { text: string; hue: number }[] {
  const outsidePalette = css.replace(/--theme-\d+:\s*oklch\([^)]*\);/g, '');
  return [...outsidePalette.matchAll(/oklch\(\s*[\d.]+%?\s+([\d.]+)\s+([\d.]+)/g)]
    .filter((m) => Number(m[1]) > 0)
    .map((m) => ({ text: m[0], hue: Number(m[2]) }));
}

describe('the style sheet', () => {
  it('carries the default palette as the store builds it', () => {
    for (const shade of buildPalette(DEFAULT_THEME_HC)) {
      const declared = sheet.match(new RegExp(`${shade.property}:\\s*(oklch\\([^)]*\\))`))?.[1];
      const [l, c, h] = declared!.slice(6, -1).split(/\s+/).map(Number);
      expect({ l, c, h }, shade.property).toEqual({
        l: expect.closeTo(shade.l, 4),
        c: expect.closeTo(shade.c, 4),
        h: shade.h,
      });
    }
  });

  it('writes no accent colour of its own: the accent hue appears only in the palette', () => {
    expect(literalHues(sheet).filter((l) => l.hue === DEFAULT_THEME_HC.h)).toEqual([]);
  });

  it('mixes the palette only with partners that have no hue of their own', () => {
    const partners = [...sheet.matchAll(/color-mix\(in oklch, var\(--theme-\d+\) [\d.]+%, (oklch\([^)]*\))\)/g)];
    expect(partners.length).toBeGreaterThan(0);
    // A partner's own hue would be interpolated with the accent's and turn it.
    expect(partners.map((m) => m[1]).filter((p) => !/^oklch\([\d.]+ [\d.]+ none\)$/.test(p!))).toEqual([]);
  });
});
