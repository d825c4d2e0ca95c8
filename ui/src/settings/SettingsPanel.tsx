// The settings drop-down's rows, a chunk loaded after the first paint (or
// at the first opening before that); their state lives in SettingsMenu,
// which applies it from the start.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { PRODUCT_PAGE_URL } from '../lib/productPage';
import { Select, Slider, Switch } from '../components/ui';
import { ExternalLink, Folder, Globe, Moon, Pin } from '../components/ui/icons';
import { LANGUAGES } from '../i18n';
import { invoke } from '../platform/bridge';
import { useThemeStore, type ThemeMode } from '../stores/themeStore';
import { FolderPermissionsDialog } from './FolderPermissionsDialog';
import { OPACITY_MAX, OPACITY_MIN, OPACITY_STEP, opacityPercent, snapOpacity } from './settingsKeys';
import { ThemeColorPicker } from './ThemeColorPicker';

async function openProductPage(): Promise<void> {
  try {
    await invoke('plugin:opener|open_url', { url: PRODUCT_PAGE_URL });
  } catch (error) {
    console.error('Failed to open Lumisk website:', error);
    window.alert(`Please visit: ${PRODUCT_PAGE_URL}`);
  }
}

export interface SettingsPanelProps {
  alwaysOnTop: boolean;
  setAlwaysOnTop(value: boolean): void;
  opacity: number;
  setOpacity(value: number): void;
  language: string;
  setLanguage(code: string): void;
}

export function SettingsPanel({
  alwaysOnTop,
  setAlwaysOnTop,
  opacity,
  setOpacity,
  language,
  setLanguage,
}: SettingsPanelProps) {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const themeHC = useThemeStore((s) => s.themeHC);
  const setThemeHC = useThemeStore((s) => s.setThemeHC);
  const resetThemeColor = useThemeStore((s) => s.resetThemeColor);
  const first = useRef<HTMLButtonElement>(null);

  // Opened before the rows had loaded, the drop-down could only focus
  // itself; the first row takes the focus as it would have at once.
  useEffect(() => {
    const control = first.current;
    const dropDown = control?.closest('[role="dialog"]');
    if (control && dropDown && document.activeElement === dropDown) control.focus();
  }, []);

  const themeOptions = [
    { value: 'light', label: t('settings.themeLight') },
    { value: 'dark', label: t('settings.themeDark') },
    { value: 'system', label: t('settings.themeSystem') },
  ];

  return (
    <>
      <div className="settings-row">
        <label className="settings-label" htmlFor="settings-always-on-top">
          <Pin size={16} aria-hidden />
          <span>{t('settings.alwaysOnTop')}</span>
        </label>
        <Switch ref={first} id="settings-always-on-top" checked={alwaysOnTop} onCheckedChange={setAlwaysOnTop} />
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
    </>
  );
}
