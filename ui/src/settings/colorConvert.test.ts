import { describe, expect, it } from 'vitest';
import { hsvToRgb, rgbToHsv, rgbToThemeHC, themeHCToWheel } from './colorConvert';

describe('picked colour to theme hue and chroma', () => {
  it.each([
    { name: 'white centre of the wheel', rgb: { r: 255, g: 255, b: 255 }, c: 0.0001, cDigits: 4, h: null },
    { name: 'pure red, chroma limited from about 1.05', rgb: { r: 255, g: 0, b: 0 }, c: 0.37, cDigits: 6, h: 40 },
    { name: 'pure green', rgb: { r: 0, g: 255, b: 0 }, c: 0.37, cDigits: 6, h: 136 },
    { name: 'pure blue', rgb: { r: 0, g: 0, b: 255 }, c: 0.37, cDigits: 6, h: 306 },
    { name: 'pale pink stays below the limit', rgb: { r: 255, g: 204, b: 230 }, c: 0.107, cDigits: 3, h: 343 },
  ])('$name', ({ rgb, c, cDigits, h }) => {
    const got = rgbToThemeHC(rgb);
    expect(got.c).toBeCloseTo(c, cDigits);
    if (h !== null) expect(Math.abs(got.h - h)).toBeLessThan(1.5);
    expect(got.h).toBeGreaterThanOrEqual(0);
    expect(got.h).toBeLessThanOrEqual(360);
  });

  it('gives the limit chroma for every fully saturated wheel colour', () => {
    for (let hue = 0; hue < 360; hue += 15) {
      expect(rgbToThemeHC(hsvToRgb({ h: hue, s: 1, v: 1 })).c).toBe(0.37);
    }
  });

  it('uses the channel bytes without gamma expansion', () => {
    // Mid grey at 128: a gamma-expanding conversion would give L around 54 and
    // a different white point balance; the plain one keeps a ~zero chroma.
    expect(rgbToThemeHC({ r: 128, g: 128, b: 128 }).c).toBeLessThan(0.001);
  });
});

describe('stored accent back to the wheel', () => {
  it.each([
    { h: 343, c: 0.241 },
    { h: 40, c: 0.37 },
    { h: 200, c: 0.1 },
    { h: 120, c: 0.05 },
  ])('h $h, c $c lands where a pick gives the same accent', (target) => {
    const back = rgbToThemeHC(hsvToRgb(themeHCToWheel(target)));
    const dh = Math.abs(back.h - target.h) % 360;
    expect(Math.min(dh, 360 - dh)).toBeLessThan(3);
    expect(Math.abs(back.c - target.c)).toBeLessThan(0.01);
  });

  it('round-trips hsv and rgb', () => {
    const rgb = hsvToRgb({ h: 210, s: 0.6, v: 1 });
    const hsv = rgbToHsv(rgb);
    expect(hsv.h).toBeCloseTo(210, 0);
    expect(hsv.s).toBeCloseTo(0.6, 2);
  });
});
