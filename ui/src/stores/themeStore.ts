import { createPersistedStore } from './persisted';
import { applyPalette, DEFAULT_THEME_HC, type ThemeHC } from './palette';

export type ThemeMode = 'light' | 'dark' | 'system';
export type ActualTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemTheme(): ActualTheme {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return 'light';
  return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

export interface ThemeState {
  theme: ThemeMode;
  actualTheme: ActualTheme;
  themeHC: ThemeHC;
  setTheme(mode: ThemeMode): void;
  setThemeHC(partial: Partial<ThemeHC>): void;
  resetThemeColor(): void;
  updateActualTheme(): void;
}

function applyScheme(scheme: ActualTheme): void {
  const root = document.documentElement;
  root.classList.remove('light', 'dark');
  root.classList.add(scheme);
}

function isMode(value: unknown): value is ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system';
}

export const useThemeStore = createPersistedStore<ThemeState, Pick<ThemeState, 'theme' | 'actualTheme' | 'themeHC'>>(
  (set, get) => ({
    theme: 'system',
    actualTheme: systemTheme(),
    themeHC: { ...DEFAULT_THEME_HC },
    setTheme(mode) {
      set({ theme: mode });
      get().updateActualTheme();
    },
    setThemeHC(partial) {
      const themeHC = { ...get().themeHC, ...partial };
      set({ themeHC });
      applyPalette(themeHC);
    },
    resetThemeColor() {
      const themeHC = { ...DEFAULT_THEME_HC };
      set({ themeHC });
      applyPalette(themeHC);
    },
    updateActualTheme() {
      const mode = get().theme;
      const actualTheme: ActualTheme = mode === 'system' ? systemTheme() : mode;
      // Only a real change is a write: re-applying the same scheme at start must
      // not rewrite (or replace a foreign) stored record.
      if (actualTheme !== get().actualTheme) set({ actualTheme });
      applyScheme(actualTheme);
    },
  }),
  {
    name: 'vts_theme',
    partialize: ({ theme, actualTheme, themeHC }) => ({ theme, actualTheme, themeHC }),
    merge: (stored, current) => {
      const merged = { ...current, ...stored };
      // A record written by hand or by another build may hold nonsense; the
      // scheme then falls back to the default rather than breaking the page.
      if (!isMode(merged.theme)) merged.theme = current.theme;
      const hc = merged.themeHC as Partial<ThemeHC> | undefined;
      if (!hc || typeof hc.h !== 'number' || typeof hc.c !== 'number') merged.themeHC = current.themeHC;
      return merged;
    },
    onLoaded: (state) => {
      state.updateActualTheme();
      applyPalette(state.themeHC);
    },
  },
);

let schemeWatcherInstalled = false;

/** Follows the desktop's colour scheme while the mode is "system". */
export function watchSystemScheme(): () => void {
  if (schemeWatcherInstalled || typeof window.matchMedia !== 'function') return () => {};
  schemeWatcherInstalled = true;
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    if (useThemeStore.getState().theme === 'system') useThemeStore.getState().updateActualTheme();
  };
  query.addEventListener('change', onChange);
  return () => {
    query.removeEventListener('change', onChange);
    schemeWatcherInstalled = false;
  };
}
