import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { FALLBACK_LANGUAGE, LANGUAGE_KEY, LANGUAGES } from './languages';
import { isLanguageCode, loadedTexts, loadTexts } from './resources';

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
  return isLanguageCode(code) ? code : FALLBACK_LANGUAGE;
}

// The language each instance was last asked for: a slower load of an earlier
// choice must not switch back to it.
const requested = new WeakMap<I18n, string>();

/** Hands a language's texts to the instance, loading them first when needed. */
async function addTexts(code: string, instance: I18n): Promise<void> {
  if (!isLanguageCode(code) || instance.hasResourceBundle(code, 'translation')) return;
  try {
    const tree = await loadTexts(code);
    instance.addResourceBundle(code, 'translation', tree, true, true);
  } catch (error) {
    console.error(`[i18n] The texts of ${code} could not be loaded, showing English:`, error);
  }
}

function loadedResources(): Record<string, { translation: object }> {
  const out: Record<string, { translation: object }> = {};
  for (const { code } of LANGUAGES) {
    const tree = loadedTexts(code);
    if (tree) out[code] = { translation: tree };
  }
  return out;
}

function applyDocumentLanguage(code: string): void {
  document.documentElement.lang = documentLanguage(code);
}

/**
 * Initialises the texts synchronously with the languages loaded so far
 * (English always); a stored language not loaded yet shows English until its
 * texts arrive. startI18n() loads it first.
 */
export function initI18n(instance: I18n = i18n): I18n {
  if (instance.isInitialized) return instance;
  const lng = startLanguage();
  requested.set(instance, lng);
  instance.on('languageChanged', applyDocumentLanguage);
  void instance.use(initReactI18next).init({
    resources: loadedResources(),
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
  if (!instance.hasResourceBundle(lng, 'translation') && isLanguageCode(lng)) {
    void addTexts(lng, instance).then(() => {
      if (requested.get(instance) === lng) return instance.changeLanguage(lng);
    });
  }
  return instance;
}

/** Loads the stored language's texts, then initialises: the first render already speaks it. */
export async function startI18n(instance: I18n = i18n): Promise<I18n> {
  const lng = startLanguage();
  if (isLanguageCode(lng)) {
    try {
      await loadTexts(lng);
    } catch (error) {
      console.error(`[i18n] The texts of ${lng} could not be loaded, showing English:`, error);
    }
  }
  return initI18n(instance);
}

/** Switches every text at once; an unknown code is kept and shows English. */
export async function changeLanguage(code: string, instance: I18n = i18n): Promise<void> {
  storeLanguage(code);
  requested.set(instance, code);
  await addTexts(code, instance);
  if (requested.get(instance) !== code) return;
  await instance.changeLanguage(code);
}

export { LANGUAGES, LANGUAGE_KEY, FALLBACK_LANGUAGE } from './languages';
export type { LanguageCode } from './languages';
