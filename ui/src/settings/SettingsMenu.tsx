import { Suspense, useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, lazyArea, Popover, PopoverContent, PopoverTrigger } from '../components/ui';
import { Settings } from '../components/ui/icons';
import { changeLanguage } from '../i18n';
import { afterFirstPaint } from '../lib/afterFirstPaint';
import { cn } from '../lib/cn';
import { setAlwaysOnTop } from '../platform/window';
import {
  applyWindowOpacity,
  readAlwaysOnTop,
  readWindowOpacity,
  writeAlwaysOnTop,
  writeWindowOpacity,
} from './settingsKeys';
import { FALLBACK_LANGUAGE, LANGUAGE_KEY } from '../i18n/languages';

const SettingsPanel = lazyArea('The settings', async () => (await import('./SettingsPanel')).SettingsPanel);

function initialLanguage(): string {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || FALLBACK_LANGUAGE;
  } catch {
    return FALLBACK_LANGUAGE;
  }
}

/**
 * The header's settings drop-down. Its state and effects live outside the
 * drop-down's content, so the settings apply from the first render whether
 * or not the menu is ever opened; the rows themselves (SettingsPanel) are a
 * chunk of their own, loaded after the first paint.
 *
 * The drop-down is a non-modal popover, not a menu: its rows are form
 * controls, and a menu keeps Tab and the arrow keys for moving between menu
 * items, so a keyboard could reach none of them. Here Tab walks through every
 * control in order and each control keeps its own keys.
 */
export function SettingsMenu({ className }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const [alwaysOnTop, setAlwaysOnTopState] = useState(readAlwaysOnTop);
  const [opacity, setOpacity] = useState(readWindowOpacity);
  const [language, setLanguage] = useState(initialLanguage);
  const titleId = useId();

  // Not needed for the first screen, but at hand before a first quick press
  // (or keyboard walk) into the drop-down.
  useEffect(() => {
    void afterFirstPaint().then(SettingsPanel.preload);
  }, []);

  useEffect(() => {
    setAlwaysOnTop(readAlwaysOnTop()).catch((error: unknown) => {
      console.error('Failed to initialize always on top:', error);
    });
  }, []);

  useEffect(() => {
    writeAlwaysOnTop(alwaysOnTop);
    setAlwaysOnTop(alwaysOnTop).catch((error: unknown) => {
      console.error('Failed to set always on top:', error);
    });
  }, [alwaysOnTop]);

  useEffect(() => {
    applyWindowOpacity(writeWindowOpacity(opacity));
  }, [opacity]);

  useEffect(() => {
    changeLanguage(language, i18n).catch((error: unknown) => {
      console.error('[Settings] Failed to change language:', error);
    });
  }, [language, i18n]);

  return (
    <Popover modal={false}>
      <PopoverTrigger asChild>
        <Button
          variant="outline"
          size="icon"
          className={cn('settings-trigger', className)}
          aria-label={t('settings.title')}
        >
          <Settings size={16} aria-hidden />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="settings-menu" aria-labelledby={titleId} collisionPadding={8}>
        <h2 id={titleId} className="menu-title">
          {t('settings.title')}
        </h2>
        <div role="separator" className="menu-separator" />
        <Suspense fallback={<div className="settings-pending" aria-busy="true" />}>
          <SettingsPanel
            alwaysOnTop={alwaysOnTop}
            setAlwaysOnTop={setAlwaysOnTopState}
            opacity={opacity}
            setOpacity={setOpacity}
            language={language}
            setLanguage={setLanguage}
          />
        </Suspense>
      </PopoverContent>
    </Popover>
  );
}
