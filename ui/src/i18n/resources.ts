import en from './locales/en';
import type { LocaleTree } from './locales/en';
import { FALLBACK_LANGUAGE, LANGUAGES, type LanguageCode } from './languages';

export type { LocaleTree };

export const SECTIONS = [
  'common',
  'connection',
  'watermark',
  'header',
  'settings',
  'tabs',
  'hotkeys',
  'inventory',
  'modelControl',
  'vfx',
  'modelInfo',
  'vtsFolder',
  'preview',
  'twitch',
] as const;

// English is the fallback of every text and always at hand; each other
// language is a chunk of its own, loaded when it is first used.
const LOADERS: Record<LanguageCode, () => Promise<LocaleTree>> = {
  en: async () => en,
  es: async () => (await import('./locales/es')).default,
  'zh-CN': async () => (await import('./locales/zh-CN')).default,
  'zh-TW': async () => (await import('./locales/zh-TW')).default,
  ja: async () => (await import('./locales/ja')).default,
};

const loaded = new Map<LanguageCode, LocaleTree>([[FALLBACK_LANGUAGE, en]]);

export function isLanguageCode(code: string): code is LanguageCode {
  return LANGUAGES.some((language) => language.code === code);
}

/** The texts of a language already loaded; undefined until then. */
export function loadedTexts(code: LanguageCode): LocaleTree | undefined {
  return loaded.get(code);
}

/** Loads a language's texts (once); a later call gets the same tree at once. */
export async function loadTexts(code: LanguageCode): Promise<LocaleTree> {
  const known = loaded.get(code);
  if (known) return known;
  const tree = await LOADERS[code]();
  loaded.set(code, tree);
  return tree;
}
