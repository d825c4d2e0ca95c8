import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installMatchMedia } from '../test/matchMedia';

// The store reads its item when its module is first loaded, so each case loads
// a fresh copy after arranging storage and the desktop's scheme.
async function loadStore() {
  vi.resetModules();
  return import('./themeStore');
}

const root = () => document.documentElement;

describe('theme store', () => {
  beforeEach(() => {
    installMatchMedia(false);
  });

  it('starts from the defaults with nothing stored and applies scheme and palette at load', async () => {
    installMatchMedia(true);
    const { useThemeStore } = await loadStore();
    const s = useThemeStore.getState();
    expect(s.theme).toBe('system');
    expect(s.themeHC).toEqual({ h: 343, c: 0.241 });
    expect(s.actualTheme).toBe('dark');
    expect(root().classList.contains('dark')).toBe(true);
    expect(root().style.getPropertyValue('--theme-50')).toBe(`oklch(0.97 ${0.241 * 0.06} 343)`);
    expect(localStorage.getItem('vts_theme')).toBeNull();
  });

  it('ignores a record of version 1 and writes version 0 after a change', async () => {
    localStorage.setItem(
      'vts_theme',
      JSON.stringify({ state: { theme: 'dark', actualTheme: 'dark', themeHC: { h: 10, c: 0.1 } }, version: 1 }),
    );
    const { useThemeStore } = await loadStore();
    expect(useThemeStore.getState().theme).toBe('system');
    expect(useThemeStore.getState().themeHC).toEqual({ h: 343, c: 0.241 });
    useThemeStore.getState().setTheme('light');
    expect(JSON.parse(localStorage.getItem('vts_theme')!)).toEqual({
      state: { theme: 'light', actualTheme: 'light', themeHC: { h: 343, c: 0.241 } },
      version: 0,
    });
  });

  it('restores a stored record and applies its colours before anything renders', async () => {
    localStorage.setItem(
      'vts_theme',
      JSON.stringify({ state: { theme: 'dark', actualTheme: 'dark', themeHC: { h: 200, c: 0.1 } }, version: 0 }),
    );
    const { useThemeStore } = await loadStore();
    expect(useThemeStore.getState().theme).toBe('dark');
    expect(root().classList.contains('dark')).toBe(true);
    expect(root().style.getPropertyValue('--theme-500')).toBe('oklch(0.656 0.1 200)');
  });

  it('keeps the defaults for an unparsable record', async () => {
    localStorage.setItem('vts_theme', 'not json');
    const { useThemeStore } = await loadStore();
    expect(useThemeStore.getState().theme).toBe('system');
    expect(root().style.getPropertyValue('--theme-500')).toBe('oklch(0.656 0.241 343)');
  });

  it('setThemeHC with only a hue keeps the chroma; reset restores the default', async () => {
    const { useThemeStore } = await loadStore();
    useThemeStore.getState().setThemeHC({ c: 0.3 });
    useThemeStore.getState().setThemeHC({ h: 120 });
    expect(useThemeStore.getState().themeHC).toEqual({ h: 120, c: 0.3 });
    expect(root().style.getPropertyValue('--theme-500')).toBe('oklch(0.656 0.3 120)');
    useThemeStore.getState().resetThemeColor();
    expect(useThemeStore.getState().themeHC).toEqual({ h: 343, c: 0.241 });
    expect(JSON.parse(localStorage.getItem('vts_theme')!).state.themeHC).toEqual({ h: 343, c: 0.241 });
  });

  it.each([
    { mode: 'system' as const, after: 'dark' },
    { mode: 'light' as const, after: 'light' },
  ])('a desktop switch to dark in mode $mode gives $after', async ({ mode, after }) => {
    const media = installMatchMedia(false);
    const { useThemeStore, watchSystemScheme } = await loadStore();
    useThemeStore.getState().setTheme(mode);
    const stop = watchSystemScheme();
    media.setDark(true);
    expect(root().classList.contains(after)).toBe(true);
    expect(root().classList.contains(after === 'dark' ? 'light' : 'dark')).toBe(false);
    stop();
  });
});
