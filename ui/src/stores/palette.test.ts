import { describe, expect, it } from 'vitest';
import { applyPalette, buildPalette, DEFAULT_THEME_HC } from './palette';

function shade(hc: { h: number; c: number }, name: number) {
  const s = buildPalette(hc).find((p) => p.property === `--theme-${name}`);
  if (!s) throw new Error(`no shade ${name}`);
  return s;
}

describe('accent palette', () => {
  it.each([
    { name: 'defaults, palest shade', hc: DEFAULT_THEME_HC, shade: 50, l: 0.97, c: 0.01446, h: 343 },
    { name: 'hue above 360 wraps, chroma is capped', hc: { h: 400, c: 0.5 }, shade: 500, l: 0.656, c: 0.37, h: 40 },
    { name: 'negative hue wraps', hc: { h: -20, c: 0.241 }, shade: 500, l: 0.656, c: 0.241, h: 340 },
    { name: 'negative chroma is zero', hc: { h: 120, c: -0.3 }, shade: 700, l: 0.5248, c: 0, h: 120 },
    {
      name: 'lightness floor of the dark shades',
      hc: DEFAULT_THEME_HC,
      shade: 950,
      l: 0.28208,
      c: 0.241 * 0.45,
      h: 343,
    },
    { name: 'capped lightness of 200', hc: DEFAULT_THEME_HC, shade: 200, l: 0.89872, c: 0.241 * 0.25, h: 343 },
    {
      name: 'the 600 shade carries more than the full chroma',
      hc: { h: 0, c: 0.2 },
      shade: 600,
      l: 0.5904,
      c: 0.206,
      h: 0,
    },
  ])('$name', ({ hc, shade: name, l, c, h }) => {
    const s = shade(hc, name);
    expect(s.l).toBeCloseTo(l, 5);
    expect(s.c).toBeCloseTo(c, 5);
    expect(s.h).toBe(h);
  });

  it('writes all eleven properties as oklch(L K H) on the root element', () => {
    applyPalette({ h: 400, c: 0.5 });
    const style = document.documentElement.style;
    const names = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950];
    for (const n of names) expect(style.getPropertyValue(`--theme-${n}`)).toMatch(/^oklch\([\d.]+ [\d.]+ 40\)$/);
    expect(style.getPropertyValue('--theme-500')).toBe('oklch(0.656 0.37 40)');
  });
});
