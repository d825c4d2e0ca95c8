// The sheet's colour themes: the default theme first (never stored, never
// deleted), then the user's, stored under "vts-preview-themes".
import { DEFAULT_COLORS } from './sheet';

export const THEMES_KEY = 'vts-preview-themes';

export interface PreviewTheme {
  name: string;
  backgroundColor: string;
  primaryColor: string;
  secondaryColor: string;
  triggerColor: string;
  isDefault: boolean;
}

export const defaultTheme = (name: string): PreviewTheme => ({ name, ...DEFAULT_COLORS, isDefault: true });

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

/** The stored user themes; entries of the wrong shape are dropped. */
export function loadThemes(): PreviewTheme[] {
  const stored = localStorage.getItem(THEMES_KEY);
  if (stored === null) return [];
  try {
    const list: unknown = JSON.parse(stored);
    if (!Array.isArray(list)) throw new Error('not a list of themes');
    return list
      .filter((t): t is Record<string, unknown> => typeof t === 'object' && t !== null && typeof t.name === 'string')
      .map((t) => ({
        name: t.name as string,
        backgroundColor: text(t.backgroundColor, DEFAULT_COLORS.backgroundColor),
        primaryColor: text(t.primaryColor, DEFAULT_COLORS.primaryColor),
        secondaryColor: text(t.secondaryColor, DEFAULT_COLORS.secondaryColor),
        triggerColor: text(t.triggerColor, DEFAULT_COLORS.triggerColor),
        isDefault: false,
      }));
  } catch (error) {
    console.error('Failed to load saved themes:', error);
    return [];
  }
}

export function storeThemes(themes: readonly PreviewTheme[]): void {
  localStorage.setItem(THEMES_KEY, JSON.stringify(themes.filter((t) => !t.isDefault)));
}
