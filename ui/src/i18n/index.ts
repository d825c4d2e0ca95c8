import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { FALLBACK_LANGUAGE, LANGUAGE_KEY } from './languages';
import { resources } from './resources';

function storedLanguage(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

function storeLanguage(code: string): void {
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch (error) {
    console.error('[i18n] Failed to store the language:', error);
  }
}

/** The start language: what the user chose last, never the system's language. */
export function startLanguage(): string {
  const stored = storedLanguage();
  return stored && stored.length > 0 ? stored : FALLBACK_LANGUAGE;
}

export const i18n: I18n = i18next.createInstance();

/**
 * The document's language tag for an interface language: the code itself when
 * the page has its texts (the codes are BCP 47 tags), else English, the texts
 * then shown. The tag picks the Han glyph forms, so Japanese and Traditional
 * Chinese do not take the Simplified-Chinese shapes of the same characters.
 */
export function documentLanguage(code: string): string {
  return Object.hasOwn(resources, code) ? code : FALLBACK_LANGUAGE;
}

function applyDocumentLanguage(code: string): void {
  document.documentElement.lang = documentLanguage(code);
}

/**
 * Initialises the texts synchronously (the resources are bundled), so the
 * first render already speaks the stored language.
 */
export function initI18n(instance: I18n = i18n): I18n {
  if (instance.isInitialized) return instance;
  const lng = startLanguage();
  instance.on('languageChanged', applyDocumentLanguage);
  void instance.use(initReactI18next).init({
    resources,
    lng,
    fallbackLng: FALLBACK_LANGUAGE,
    // Codes like "zh-TW" are distinct languages here; i18next must not fold
    // them into "zh" nor try a region-less variant first.
    load: 'currentOnly',
    nonExplicitSupportedLngs: false,
    supportedLngs: false,
    ns: ['translation'],
    defaultNS: 'translation',
    initAsync: false,
    returnNull: false,
    returnEmptyString: false,
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
  });
  storeLanguage(lng);
  applyDocumentLanguage(instance.language);
  return instance;
}

/** Switches every text at once; an unknown code is kept and shows English. */
export async function changeLanguage(code: string, instance: I18n = i18n): Promise<void> {
  storeLanguage(code);
  await instance.changeLanguage(code);
}

export { LANGUAGES, LANGUAGE_KEY, FALLBACK_LANGUAGE } from './languages';
export type { LanguageCode } from './languages';
