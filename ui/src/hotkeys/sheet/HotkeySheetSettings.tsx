import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Select, Tooltip } from '../../components/ui';
import { Trash2 } from '../../components/ui/icons';
import { COLUMN_CHOICES, fontSizeOptions, type SheetConfig } from './sheet';
import type { PreviewTheme } from './themes';

export interface HotkeySheetSettingsProps {
  config: SheetConfig;
  set<K extends keyof SheetConfig>(key: K, value: SheetConfig[K]): void;
  themes: readonly PreviewTheme[];
  selectedTheme: number | null;
  newThemeName: string;
  setNewThemeName(name: string): void;
  saveCurrentTheme(): void;
  loadTheme(index: number): void;
  deleteTheme(): void;
}

const SIZE_OPTIONS = fontSizeOptions.map((o) => ({ value: o.id, label: o.name }));

type ColorKey = 'backgroundColor' | 'primaryColor' | 'secondaryColor' | 'triggerColor';
const COLOR_ROWS: ReadonlyArray<{ key: ColorKey; placeholder: string }> = [
  { key: 'backgroundColor', placeholder: '#ffffff' },
  { key: 'primaryColor', placeholder: '#2c3e50' },
  { key: 'secondaryColor', placeholder: '#7f8c8d' },
  { key: 'triggerColor', placeholder: '#6b7280' },
];

// The colour input takes only "#rrggbb"; the text field keeps whatever is typed.
const pickerValue = (text: string) => (/^#[0-9a-f]{6}$/i.test(text) ? text : '#000000');

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange(on: boolean): void }) {
  return (
    <label className="sheet-setting-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function ThemeDots({ theme }: { theme: PreviewTheme }) {
  return (
    <span className="sheet-theme-option">
      {[theme.backgroundColor, theme.primaryColor, theme.secondaryColor, theme.triggerColor].map((c, i) => (
        <span key={i} className="sheet-theme-dot" style={{ backgroundColor: c }} />
      ))}
      {theme.name}
    </span>
  );
}

/** The sheet's layout settings, top to bottom as the preview reads. */
export function HotkeySheetSettings(props: HotkeySheetSettingsProps) {
  const { config, set, themes, selectedTheme } = props;
  const { t } = useTranslation();
  const id = useId();
  const selected = selectedTheme === null ? undefined : themes[selectedTheme];
  const canDelete = selected !== undefined && !selected.isDefault;

  return (
    <div className="sheet-settings">
      <h3>{t('preview.layoutSettings')}</h3>

      <div className="sheet-setting-row">
        <span className="sheet-setting-label">{t('preview.groupBy')}</span>
        <Select
          ariaLabel={t('preview.groupBy')}
          value={config.groupingMode}
          onValueChange={(v) => set('groupingMode', v === 'type' ? 'type' : 'folder')}
          options={[
            { value: 'folder', label: t('preview.folder') },
            { value: 'type', label: t('preview.type') },
          ]}
        />
      </div>

      <div className="sheet-setting-pair">
        <div className="sheet-setting-row">
          <span className="sheet-setting-label">{t('preview.columns')}</span>
          <Select
            ariaLabel={t('preview.columns')}
            value={String(config.columnCount)}
            onValueChange={(v) => set('columnCount', Number(v))}
            options={COLUMN_CHOICES.map((n) => ({ value: String(n), label: String(n) }))}
          />
        </div>
        <div className="sheet-setting-row">
          <span className="sheet-setting-label">{t('preview.font')}</span>
          <Select
            ariaLabel={t('preview.font')}
            value={config.selectedFontSize}
            onValueChange={(v) => set('selectedFontSize', v)}
            options={SIZE_OPTIONS}
          />
        </div>
      </div>

      <h4>{t('preview.displayOptions')}</h4>
      <div className="sheet-setting-inline">
        <Check
          label={t('preview.modelIcon')}
          checked={config.showModelIcon}
          onChange={(on) => set('showModelIcon', on)}
        />
        {config.showModelIcon && (
          <Select
            ariaLabel={t('preview.modelIconSize')}
            value={config.modelIconSize}
            onValueChange={(v) => set('modelIconSize', v)}
            options={SIZE_OPTIONS}
            className="sheet-setting-small"
          />
        )}
      </div>
      <Check
        label={t('preview.groupNumbers')}
        checked={config.showGroupNumbers}
        onChange={(on) => set('showGroupNumbers', on)}
      />
      <Check
        label={t('preview.connectorLines')}
        checked={config.showConnectorLines}
        onChange={(on) => set('showConnectorLines', on)}
      />
      <Check
        label={t('settings.shortTriggerKeys')}
        checked={config.useShortTriggerKeys}
        onChange={(on) => set('useShortTriggerKeys', on)}
      />

      <h4>{t('preview.modelDetails')}</h4>
      {(
        [
          ['artist', 'preview.artist', 'preview.artistPlaceholder'],
          ['rigger', 'preview.rigger', 'preview.riggerPlaceholder'],
          ['date', 'preview.customText', 'preview.customTextPlaceholder'],
        ] as const
      ).map(([key, label, placeholder]) => (
        <label key={key} className="sheet-setting-field" htmlFor={`${id}-${key}`}>
          <span className="sheet-setting-label">{t(label)}</span>
          <input
            id={`${id}-${key}`}
            className="sheet-input"
            value={config[key]}
            placeholder={t(placeholder)}
            onChange={(e) => set(key, e.target.value)}
          />
        </label>
      ))}

      <h4>{t('preview.colorSettings')}</h4>
      <div className="sheet-setting-row">
        <span className="sheet-setting-label">{t('preview.loadSavedTheme')}</span>
        <Select
          ariaLabel={t('preview.loadSavedTheme')}
          placeholder={t('preview.loadThemePlaceholder')}
          value={selectedTheme === null ? '' : String(selectedTheme)}
          onValueChange={(v) => props.loadTheme(Number(v))}
          options={themes.map((theme, i) => ({ value: String(i), label: <ThemeDots theme={theme} /> }))}
        />
        <Tooltip content={selected?.isDefault ? t('preview.cannotDeleteDefaultTheme') : t('preview.deleteTheme')}>
          <span>
            <Button
              size="icon-sm"
              variant="outline"
              aria-label={t('preview.deleteTheme')}
              disabled={!canDelete}
              onClick={props.deleteTheme}
            >
              <Trash2 size={14} aria-hidden />
            </Button>
          </span>
        </Tooltip>
      </div>
      {COLOR_ROWS.map(({ key, placeholder }) => (
        <div key={key} className="sheet-setting-color">
          <span className="sheet-setting-label">{t(`preview.${key}`)}</span>
          <input
            type="color"
            aria-label={`${t(`preview.${key}`)} picker`}
            value={pickerValue(config[key])}
            onChange={(e) => set(key, e.target.value)}
          />
          <input
            className="sheet-input"
            aria-label={t(`preview.${key}`)}
            value={config[key]}
            placeholder={placeholder}
            onChange={(e) => set(key, e.target.value)}
          />
        </div>
      ))}

      <h4>{t('preview.saveCurrentTheme')}</h4>
      <div className="sheet-setting-inline">
        <input
          className="sheet-input"
          aria-label={t('preview.saveCurrentTheme')}
          value={props.newThemeName}
          placeholder={t('preview.themeNamePlaceholder')}
          onChange={(e) => props.setNewThemeName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') props.saveCurrentTheme();
          }}
        />
        <Button size="sm" disabled={props.newThemeName.trim() === ''} onClick={props.saveCurrentTheme}>
          {t('preview.save')}
        </Button>
      </div>
    </div>
  );
}
