import en from './locales/en';
import es from './locales/es';
import ja from './locales/ja';
import zhCN from './locales/zh-CN';
import zhTW from './locales/zh-TW';
import type { LocaleTree } from './locales/en';
import type { LanguageCode } from './languages';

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
] as const;

export const resources: Record<LanguageCode, { translation: LocaleTree }> = {
  en: { translation: en },
  es: { translation: es },
  'zh-CN': { translation: zhCN },
  'zh-TW': { translation: zhTW },
  ja: { translation: ja },
};
