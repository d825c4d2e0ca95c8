import type { ThemeHC } from '../stores/palette';

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const MAX_CHROMA = 0.37;

function labPivot(t: number): number {
  return t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116;
}

/**
 * Turns a picked 24-bit colour into the accent hue and chroma. The channels are
 * taken as they are (no gamma expansion) and go through XYZ (D65) to CIELAB;
 * the Lab chroma, scaled down by 100, stands in for the OKLCH chroma.
 */
export function rgbToThemeHC({ r, g, b }: Rgb): ThemeHC {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const X = 0.4124 * rn + 0.3576 * gn + 0.1805 * bn;
  const Y = 0.2126 * rn + 0.7152 * gn + 0.0722 * bn;
  const Z = 0.0193 * rn + 0.1192 * gn + 0.9505 * bn;
  const x = labPivot(X / 0.95047);
  const y = labPivot(Y / 1);
  const z = labPivot(Z / 1.08883);
  const a = 500 * (x - y);
  const bLab = 200 * (y - z);
  const c = Math.min(MAX_CHROMA, Math.max(0, Math.sqrt(a * a + bLab * bLab) / 100));
  let h = (Math.atan2(bLab, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  h = Math.min(360, Math.max(0, h));
  return { h, c };
}

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

export function hsvToRgb({ h, s, v }: Hsv): Rgb {
  const hh = (((h % 360) + 360) % 360) / 60;
  const chroma = v * s;
  const x = chroma * (1 - Math.abs((hh % 2) - 1));
  const [r1, g1, b1] =
    hh < 1
      ? [chroma, x, 0]
      : hh < 2
        ? [x, chroma, 0]
        : hh < 3
          ? [0, chroma, x]
          : hh < 4
            ? [0, x, chroma]
            : hh < 5
              ? [x, 0, chroma]
              : [chroma, 0, x];
  const m = v - chroma;
  const byte = (n: number) => Math.round((n + m) * 255);
  return { r: byte(r1), g: byte(g1), b: byte(b1) };
}

export function rgbToHsv({ r, g, b }: Rgb): Hsv {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === rn) h = 60 * (((gn - bn) / d) % 6);
    else if (max === gn) h = 60 * ((bn - rn) / d + 2);
    else h = 60 * ((rn - gn) / d + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

/**
 * Where the wheel shows a stored accent: the wheel (value 100) colour whose pick
 * conversion comes closest to {h, c}. The pick conversion is not invertible in
 * closed form, so this searches the wheel, coarse first, then around the best
 * cell; the result lands within a fraction of a degree of the stored hue.
 */
export function themeHCToWheel(target: ThemeHC): Hsv {
  const distance = (hsv: Hsv) => {
    const got = rgbToThemeHC(hsvToRgb(hsv));
    const dh = Math.abs(got.h - target.h) % 360;
    const hueGap = Math.min(dh, 360 - dh) / 360;
    return hueGap * hueGap * 4 + ((got.c - target.c) / MAX_CHROMA) ** 2;
  };
  let best: Hsv = { h: 0, s: 0, v: 1 };
  let bestScore = distance(best);
  const scan = (h0: number, h1: number, hStep: number, s0: number, s1: number, sStep: number) => {
    for (let h = h0; h <= h1; h += hStep) {
      for (let s = Math.max(0, s0); s <= Math.min(1, s1) + 1e-9; s += sStep) {
        const candidate = { h: (h + 360) % 360, s: Math.min(1, s), v: 1 };
        const score = distance(candidate);
        if (score < bestScore) {
          bestScore = score;
          best = candidate;
        }
      }
    }
  };
  scan(0, 355, 5, 0, 1, 0.05);
  const { h, s } = best;
  scan(h - 5, h + 5, 0.5, s - 0.05, s + 0.05, 0.005);
  return best;
}

export function rgbToHex({ r, g, b }: Rgb): string {
  return `#${[r, g, b].map((n) => n.toString(16).padStart(2, '0')).join('')}`;
}
