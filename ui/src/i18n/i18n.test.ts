import { describe, expect, it, vi } from 'vitest';
import i18next from 'i18next';
import { changeLanguage, initI18n, startI18n, startLanguage } from './index';

function fresh() {
  return initI18n(i18next.createInstance());
}

describe('interface language', () => {
  it('starts in English with empty storage and records "en"', () => {
    const i18n = fresh();
    expect(i18n.language).toBe('en');
    expect(i18n.t('tabs.positions')).toBe('Positions');
    expect(localStorage.getItem('vts_language')).toBe('en');
  });

  it.each([
    { stored: 'ja', label: 'ホットキー' },
    { stored: 'zh-TW', label: '快速鍵' },
    { stored: 'zh-CN', label: '快捷键' },
    { stored: 'es', label: 'Atajos' },
  ])('starts in the stored language $stored', async ({ stored, label }) => {
    localStorage.setItem('vts_language', stored);
    const i18n = await startI18n(i18next.createInstance());
    expect(i18n.t('tabs.hotkeys')).toBe(label);
    expect(localStorage.getItem('vts_language')).toBe(stored);
  });

  it('never consults the browser language', () => {
    Object.defineProperty(navigator, 'language', { value: 'ja-JP', configurable: true });
    expect(startLanguage()).toBe('en');
  });

  it('shows English for a code without resources and keeps the code stored', () => {
    localStorage.setItem('vts_language', 'fr');
    const i18n = fresh();
    expect(i18n.t('tabs.vfx')).toBe('Effects');
    expect(localStorage.getItem('vts_language')).toBe('fr');
  });

  it('switches at once and stores the new code', async () => {
    const i18n = fresh();
    await changeLanguage('ja', i18n);
    expect(i18n.t('tabs.positions')).toBe('位置');
    expect(localStorage.getItem('vts_language')).toBe('ja');
  });

  it('falls back to English, then the default text, then the key itself', async () => {
    const i18n = fresh();
    await changeLanguage('es', i18n);
    i18n.addResource('en', 'translation', 'common.onlyEnglish', 'Only in English');
    expect(i18n.t('common.onlyEnglish')).toBe('Only in English');
    expect(i18n.t('hotkeys.types.SomeNewAction', { defaultValue: 'SomeNewAction' })).toBe('SomeNewAction');
    expect(i18n.t('hotkeys.types.SomeNewAction')).toBe('hotkeys.types.SomeNewAction');
  });

  it.each([
    { name: 'empty storage', stored: null, lang: 'en' },
    { name: 'Japanese', stored: 'ja', lang: 'ja' },
    { name: 'Traditional Chinese', stored: 'zh-TW', lang: 'zh-TW' },
    { name: 'Simplified Chinese', stored: 'zh-CN', lang: 'zh-CN' },
    { name: 'a code without texts, shown in English', stored: 'fr', lang: 'en' },
  ])('tags the document with the start language: $name', ({ stored, lang }) => {
    if (stored !== null) localStorage.setItem('vts_language', stored);
    fresh();
    expect(document.documentElement.lang).toBe(lang);
  });

  it('retags the document on every change of language', async () => {
    const i18n = fresh();
    await changeLanguage('ja', i18n);
    expect(document.documentElement.lang).toBe('ja');
    await changeLanguage('zh-TW', i18n);
    expect(document.documentElement.lang).toBe('zh-TW');
    await changeLanguage('fr', i18n);
    expect(document.documentElement.lang).toBe('en');
  });

  it('fills placeholders as plain text', async () => {
    const i18n = fresh();
    expect(i18n.t('header.portHelp', { port: '8002' })).toMatch(/localhost:8002$/);
    expect(i18n.t('vfx.currentActiveEffects', { count: 3 })).toBe('3 active effect(s)');
    expect(i18n.t('hotkeys.hotkeysCount', { count: '<b>' })).toBe('<b> hotkeys');
  });
});

describe('languages loaded on first use', () => {
  // A fresh module graph: no language but English loaded yet.
  async function freshModules() {
    vi.resetModules();
    const i18nModule = await import('./index');
    const resources = await import('./resources');
    return { ...i18nModule, ...resources };
  }

  it('shows English until a stored language not loaded yet arrives, then switches', async () => {
    localStorage.setItem('vts_language', 'ja');
    const { initI18n: init, loadedTexts } = await freshModules();
    expect(loadedTexts('ja')).toBeUndefined();
    const i18n = init(i18next.createInstance());
    expect(i18n.t('tabs.hotkeys')).toBe('Hotkeys');
    await vi.waitFor(() => expect(i18n.t('tabs.hotkeys')).toBe('ホットキー'));
    expect(i18n.language).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
  });

  it('starts in the stored language at once when started through startI18n', async () => {
    localStorage.setItem('vts_language', 'zh-TW');
    const { startI18n: start, loadedTexts } = await freshModules();
    expect(loadedTexts('zh-TW')).toBeUndefined();
    const i18n = await start(i18next.createInstance());
    expect(i18n.t('tabs.hotkeys')).toBe('快速鍵');
  });

  it('ends in the last choice when an earlier choice loads later', async () => {
    const { initI18n: init, changeLanguage: change, loadTexts } = await freshModules();
    await loadTexts('es');
    const i18n = init(i18next.createInstance());
    const first = change('ja', i18n);
    const second = change('es', i18n);
    await Promise.all([first, second]);
    expect(i18n.language).toBe('es');
    expect(i18n.t('tabs.hotkeys')).toBe('Atajos');
    expect(localStorage.getItem('vts_language')).toBe('es');
  });
});
