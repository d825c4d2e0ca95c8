import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PRODUCT_PAGE_URL } from '../lib/productPage';
import { Button, Popover, PopoverContent, PopoverTrigger, Select, Slider, Switch } from '../components/ui';
import { ExternalLink, Folder, Globe, Moon, Pin, Settings } from '../components/ui/icons';
import { changeLanguage, LANGUAGES } from '../i18n';
import { cn } from '../lib/cn';
import { invoke } from '../platform/bridge';
import { setAlwaysOnTop } from '../platform/window';
import { useThemeStore, type ThemeMode } from '../stores/themeStore';
import { FolderPermissionsDialog } from './FolderPermissionsDialog';
import {
  applyWindowOpacity,
  OPACITY_MAX,
  OPACITY_MIN,
  OPACITY_STEP,
  opacityPercent,
  readAlwaysOnTop,
  readWindowOpacity,
  snapOpacity,
  writeAlwaysOnTop,
  writeWindowOpacity,
} from './settingsKeys';
import { ThemeColorPicker } from './ThemeColorPicker';
import { FALLBACK_LANGUAGE, LANGUAGE_KEY } from '../i18n/languages';

function initialLanguage(): string {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || FALLBACK_LANGUAGE;
  } catch {
    return FALLBACK_LANGUAGE;
  }
}

async function openProductPage(): Promise<void> {
  try {
    await invoke('plugin:opener|open_url', { url: PRODUCT_PAGE_URL });
  } catch (error) {
    console.error('Failed to open Lumisk website:', error);
    window.alert(`Please visit: ${PRODUCT_PAGE_URL}`);
  }
}

/**
 * The header's settings drop-down. Its state and effects live outside the
 * drop-down's content, so the settings apply from the first render whether
 * or not the menu is ever opened.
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
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const themeHC = useThemeStore((s) => s.themeHC);
  const setThemeHC = useThemeStore((s) => s.setThemeHC);
  const resetThemeColor = useThemeStore((s) => s.resetThemeColor);
  const titleId = useId();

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

  const themeOptions = [
    { value: 'light', label: t('settings.themeLight') },
    { value: 'dark', label: t('settings.themeDark') },
    { value: 'system', label: t('settings.themeSystem') },
  ];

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

        <div className="settings-row">
          <label className="settings-label" htmlFor="settings-always-on-top">
            <Pin size={16} aria-hidden />
            <span>{t('settings.alwaysOnTop')}</span>
          </label>
          <Switch id="settings-always-on-top" checked={alwaysOnTop} onCheckedChange={setAlwaysOnTopState} />
        </div>

        <div className="settings-block">
          <div className="settings-row">
            <span className="settings-label" id="settings-opacity-label">
              <span>{t('settings.windowOpacity')}</span>
            </span>
            <span className="settings-value" data-testid="opacity-value">
              {opacityPercent(opacity)}
            </span>
          </div>
          <Slider
            min={OPACITY_MIN}
            max={OPACITY_MAX}
            step={OPACITY_STEP}
            value={[opacity]}
            onValueChange={([v]) => {
              if (v !== undefined) setOpacity(snapOpacity(v));
            }}
            thumbLabel={t('settings.windowOpacity')}
            aria-labelledby="settings-opacity-label"
          />
        </div>

        <div className="settings-row">
          <span className="settings-label">
            <Globe size={16} aria-hidden />
            <span>{t('settings.language')}</span>
          </span>
          <Select
            value={language}
            onValueChange={setLanguage}
            ariaLabel={t('settings.language')}
            options={LANGUAGES.map((l) => ({ value: l.code, label: l.name }))}
            className="settings-select"
          />
        </div>

        <div className="settings-row">
          <span className="settings-label">
            <Moon size={16} aria-hidden />
            <span>{t('settings.theme')}</span>
          </span>
          <Select
            value={theme}
            onValueChange={(v) => setTheme(v as ThemeMode)}
            ariaLabel={t('settings.theme')}
            options={themeOptions}
            className="settings-select"
          />
        </div>

        <ThemeColorPicker themeHC={themeHC} setThemeHC={setThemeHC} resetThemeColor={resetThemeColor} />

        <div role="separator" className="menu-separator" />
        <div className="settings-block">
          <div className="settings-label">
            <Folder size={16} aria-hidden />
            <span>Folder Permissions</span>
          </div>
          <FolderPermissionsDialog />
        </div>

        <div role="separator" className="menu-separator" />
        {/* Opening the product page leaves the settings open. */}
        <button type="button" className="menu-item settings-about" onClick={() => void openProductPage()}>
          <ExternalLink size={16} aria-hidden />
          <span>{t('settings.about')}</span>
        </button>
      </PopoverContent>
    </Popover>
  );
}
