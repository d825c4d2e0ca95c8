import { describe, expect, it } from 'vitest';
import i18next from 'i18next';
import { changeLanguage, initI18n, startLanguage } from './index';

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
  ])('starts in the stored language $stored', ({ stored, label }) => {
    localStorage.setItem('vts_language', stored);
    expect(fresh().t('tabs.hotkeys')).toBe(label);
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
