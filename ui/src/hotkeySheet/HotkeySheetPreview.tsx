import { forwardRef, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Tooltip } from '../components/ui';
import { Download, Loader2 } from '../components/ui/icons';
import { useModelIcon } from '../modelInfo';
import { getModelHotkeys } from '../lib/modelFile';
import { useModelInfoStore } from '../vtsFolder';
import {
  creditSizeOf,
  fontPreset,
  groupHotkeys,
  hotkeyName,
  iconSizePx,
  keyLabel,
  type SheetConfig,
  type SheetTexts,
} from './sheet';

const PAGE_PX = 720;
const PADDING_X_PX = 48;
const GRID_GAP_PX = 16;

export interface HotkeySheetPreviewProps {
  config: SheetConfig;
  texts: SheetTexts;
  isGeneratingPDF: boolean;
  generatePDF(): void;
  generateCsv(): void;
  generateMarkdown(): void;
}

/** The preview's dash count, estimated from character counts since the page cannot measure the PDF's font. */
export function previewDashCount(config: SheetConfig, name: string, label: string): number {
  const p = fontPreset(config.selectedFontSize);
  const cell = (PAGE_PX - PADDING_X_PX - (config.columnCount - 1) * GRID_GAP_PX) / config.columnCount;
  const w = Math.max(0, cell - name.length * 0.5 * p.hotkeySize - label.length * 0.6 * p.triggerSize - 16);
  return Math.max(3, Math.floor(w / (0.6 * p.triggerSize)) - 2);
}

function ExportButton({
  label,
  text,
  busy = false,
  onClick,
}: {
  label: string;
  text: string;
  busy?: boolean;
  onClick(): void;
}) {
  return (
    <Tooltip content={label}>
      <Button size="sm" variant="outline" disabled={busy} aria-label={label} onClick={onClick}>
        {busy ? <Loader2 size={14} className="sheet-spinner" aria-hidden /> : <Download size={14} aria-hidden />}
        {text}
      </Button>
    </Tooltip>
  );
}

/** The sheet in the page's own layout, with the export buttons over its top right. */
export const HotkeySheetPreview = forwardRef<HTMLDivElement, HotkeySheetPreviewProps>(function HotkeySheetPreview(
  { config, texts, isGeneratingPDF, generatePDF, generateCsv, generateMarkdown },
  ref,
) {
  const { t } = useTranslation();
  const model = useModelInfoStore((s) => s.currentModel);
  const icon = useModelIcon(model);
  const groups = useMemo(
    () => groupHotkeys(model, getModelHotkeys(model), config.groupingMode, texts),
    [model, config.groupingMode, texts],
  );
  const p = fontPreset(config.selectedFontSize);
  const creditSize = creditSizeOf(p);
  const iconPx = iconSizePx(config.modelIconSize);

  return (
    <div className="sheet-preview-frame">
      <div className="sheet-preview-actions">
        <ExportButton
          label={isGeneratingPDF ? t('preview.generating') : t('preview.downloadPDF')}
          text="PDF"
          busy={isGeneratingPDF}
          onClick={generatePDF}
        />
        <ExportButton label={t('preview.downloadCsv')} text="CSV" onClick={generateCsv} />
        <ExportButton label={t('preview.downloadMarkdown')} text="MD" onClick={generateMarkdown} />
      </div>
      <div
        ref={ref}
        className="sheet-preview-page"
        data-testid="sheet-preview"
        style={{ backgroundColor: config.backgroundColor }}
      >
        {config.showModelIcon && icon.url && (
          <img
            className="sheet-preview-icon"
            src={icon.url}
            alt={`${model?.name ?? ''} icon`}
            style={{ width: iconPx, height: iconPx }}
            onError={icon.onError}
          />
        )}
        <h1 className="sheet-preview-title" style={{ fontSize: p.titleSize, color: config.primaryColor }}>
          {model ? model.name : texts.noModelLoaded}
        </h1>
        <div className="sheet-preview-credits" style={{ fontSize: creditSize, color: config.secondaryColor }}>
          {config.artist && (
            <p>
              <strong>{texts.artist}:</strong> {config.artist}
            </p>
          )}
          {config.rigger && (
            <p>
              <strong>{texts.rigger}:</strong> {config.rigger}
            </p>
          )}
          {config.date && <p>{config.date}</p>}
        </div>
        <hr className="sheet-preview-separator" style={{ borderColor: config.primaryColor }} />
        {groups.size === 0 ? (
          <p className="sheet-preview-empty" style={{ color: config.primaryColor }}>
            {texts.noHotkeysFound}
          </p>
        ) : (
          [...groups].map(([group, hotkeys]) => (
            <section key={group} className="sheet-preview-group">
              <h2 style={{ fontSize: p.groupTitleSize, color: config.primaryColor }}>
                {group}
                {config.showGroupNumbers && <span className="sheet-preview-count">({hotkeys.length})</span>}
              </h2>
              <div className="sheet-preview-grid" style={{ gridTemplateColumns: `repeat(${config.columnCount}, 1fr)` }}>
                {hotkeys.map((hotkey) => {
                  const name = hotkeyName(hotkey);
                  const label = keyLabel(hotkey, config.useShortTriggerKeys);
                  return (
                    <div
                      key={hotkey.hotkeyID}
                      className="sheet-preview-cell"
                      onClick={() => console.log('Preview hotkey clicked:', hotkey)}
                    >
                      <span
                        className="sheet-preview-name"
                        style={{ fontSize: p.hotkeySize, color: config.secondaryColor }}
                      >
                        {name}
                      </span>
                      {label && (
                        <>
                          <span
                            className="sheet-preview-dashes"
                            aria-hidden
                            style={{
                              fontSize: p.triggerSize,
                              color: config.triggerColor,
                              opacity: config.showConnectorLines ? 0.6 : 0,
                            }}
                          >
                            {'\u2014'.repeat(previewDashCount(config, name, label))}
                          </span>
                          <span
                            className="sheet-preview-keys"
                            style={{ fontSize: p.triggerSize, color: config.triggerColor }}
                          >
                            {label}
                          </span>
                        </>
                      )}
                    </div>
                  );
                })}
              </div>
            </section>
          ))
        )}
      </div>
    </div>
  );
});
