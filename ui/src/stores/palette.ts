export interface ThemeHC {
  h: number;
  c: number;
}

export const DEFAULT_THEME_HC: ThemeHC = { h: 343, c: 0.241 };

const BASE_LIGHTNESS = 0.656;
const MAX_CHROMA = 0.37;

// Lightness of each shade relative to the base, capped for the pale shades and
// floored for the dark ones, and the share of the accent chroma it carries.
const SHADES: ReadonlyArray<{ name: number; lightness: number; factor: number }> = [
  { name: 50, lightness: Math.min(0.97, BASE_LIGHTNESS * 1.48), factor: 0.06 },
  { name: 100, lightness: Math.min(0.94, BASE_LIGHTNESS * 1.44), factor: 0.12 },
  { name: 200, lightness: Math.min(0.9, BASE_LIGHTNESS * 1.37), factor: 0.25 },
  { name: 300, lightness: Math.min(0.82, BASE_LIGHTNESS * 1.25), factor: 0.5 },
  { name: 400, lightness: Math.min(0.72, BASE_LIGHTNESS * 1.1), factor: 0.84 },
  { name: 500, lightness: BASE_LIGHTNESS, factor: 1 },
  { name: 600, lightness: Math.max(0.2, BASE_LIGHTNESS * 0.9), factor: 1.03 },
  { name: 700, lightness: Math.max(0.15, BASE_LIGHTNESS * 0.8), factor: 0.93 },
  { name: 800, lightness: Math.max(0.12, BASE_LIGHTNESS * 0.7), factor: 0.78 },
  { name: 900, lightness: Math.max(0.1, BASE_LIGHTNESS * 0.62), factor: 0.64 },
  { name: 950, lightness: Math.max(0.08, BASE_LIGHTNESS * 0.43), factor: 0.45 },
];

export function normalizeHue(h: number): number {
  return ((h % 360) + 360) % 360;
}

export function clampChroma(c: number): number {
  return Math.min(MAX_CHROMA, Math.max(0, c));
}

export interface Shade {
  property: string;
  l: number;
  c: number;
  h: number;
}

export function buildPalette({ h, c }: ThemeHC): Shade[] {
  const hue = normalizeHue(h);
  const chroma = clampChroma(c);
  return SHADES.map((s) => ({
    property: `--theme-${s.name}`,
    l: s.lightness,
    c: chroma * s.factor,
    h: hue,
  }));
}

export function shadeCss(s: Shade): string {
  return `oklch(${s.l} ${s.c} ${s.h})`;
}

export function applyPalette(themeHC: ThemeHC, root: HTMLElement = document.documentElement): void {
  for (const shade of buildPalette(themeHC)) root.style.setProperty(shade.property, shadeCss(shade));
}
