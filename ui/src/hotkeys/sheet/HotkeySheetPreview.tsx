import { forwardRef, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Tooltip } from '../../components/ui';
import { Download, Loader2 } from '../../components/ui/icons';
import { useModelIcon } from '../../modelInfo';
import { getModelHotkeys } from '../../lib/modelFile';
import { useModelInfoStore } from '../../vtsFolder';
import {
  LABEL_SHARE,
  TITLE_SHRINK_FLOOR,
  fitName,
  layoutCell,
  type CellGeometry,
  type CellLayout,
  type Measure,
} from './fitting';
import {
  creditSizeOf,
  fontPreset,
  groupHotkeys,
  hotkeyName,
  iconSizePx,
  keyLabel,
  rowHeight,
  type SheetConfig,
  type SheetTexts,
} from './sheet';

const PAGE_PX = 720;
const PADDING_X_PX = 48;
const GRID_GAP_PX = 16;
const CELL_PADDING_PX = 8;
const COUNT_PX = 14;
const COUNT_GAP_PX = 8;
const CONTENT_PX = PAGE_PX - 2 * PADDING_X_PX;

export interface HotkeySheetPreviewProps {
  config: SheetConfig;
  texts: SheetTexts;
  isGeneratingPDF: boolean;
  generatePDF(): void;
  generateCsv(): void;
  generateMarkdown(): void;
}

const MM_TO_PT = 72 / 25.4;
export const PREVIEW_NAME_FONT = '"BIZ UDPGothic", sans-serif';
export const PREVIEW_KEY_FONT = 'ui-monospace, monospace';

let canvas: CanvasRenderingContext2D | null | undefined;
/**
 * Text widths in pixels as the page draws them; where the page has no canvas
 * (tests without a browser), estimated from character counts.
 */
export function previewMeasure(family: string, weight: number, estimate: number): Measure {
  return (text, size) => {
    if (canvas === undefined) {
      try {
        canvas = document.createElement('canvas').getContext('2d');
      } catch {
        canvas = null;
      }
    }
    if (!canvas) return [...text].length * estimate * size;
    canvas.font = `${weight} ${size}px ${family}`;
    return canvas.measureText(text).width;
  };
}
const measures = {
  name: previewMeasure(PREVIEW_NAME_FONT, 500, 0.5),
  label: previewMeasure(PREVIEW_KEY_FONT, 400, 0.6),
  title: previewMeasure(PREVIEW_NAME_FONT, 700, 0.6),
};

/**
 * The preview's cell: the PDF's rules at the preview's scale, where a point
 * of the PDF is a pixel and the row is as high as the PDF's in points.
 */
export function previewCellGeometry(config: SheetConfig): CellGeometry {
  const p = fontPreset(config.selectedFontSize);
  return {
    width: (PAGE_PX - 2 * PADDING_X_PX - (config.columnCount - 1) * GRID_GAP_PX) / config.columnCount,
    height: rowHeight(p) * MM_TO_PT,
    padLeft: CELL_PADDING_PX,
    padRight: CELL_PADDING_PX,
    gap: 4,
    sizeToLength: 1,
    hotkeySize: p.hotkeySize,
    triggerSize: p.triggerSize,
    labelShare: LABEL_SHARE,
  };
}

export function previewCell(config: SheetConfig, name: string, label: string): CellLayout {
  return layoutCell(name, label, previewCellGeometry(config), measures, { connectorLines: config.showConnectorLines });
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
  const geometry = previewCellGeometry(config);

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
          [...groups].map(([group, hotkeys]) => {
            const count = `(${hotkeys.length})`;
            // The count is drawn in a lighter weight than it is measured in: a little to spare.
            const countWidth = config.showGroupNumbers ? COUNT_GAP_PX + measures.name(count, COUNT_PX) : 0;
            const title = fitName(
              group,
              p.groupTitleSize,
              CONTENT_PX - countWidth,
              measures.title,
              undefined,
              TITLE_SHRINK_FLOOR,
            );
            return (
              <section key={group} className="sheet-preview-group">
                <h2 style={{ fontSize: title.size, color: config.primaryColor }} title={title.cut ? group : undefined}>
                  {title.text}
                  {config.showGroupNumbers && <span className="sheet-preview-count">{count}</span>}
                </h2>
                <div
                  className="sheet-preview-grid"
                  style={{ gridTemplateColumns: `repeat(${config.columnCount}, 1fr)` }}
                >
                  {hotkeys.map((hotkey) => {
                    const name = hotkeyName(hotkey);
                    const label = keyLabel(hotkey, config.useShortTriggerKeys);
                    const cell = previewCell(config, name, label);
                    return (
                      <div
                        key={hotkey.hotkeyID}
                        className="sheet-preview-cell"
                        style={{ height: geometry.height }}
                        title={cell.name.cut ? name : undefined}
                        onClick={() => console.log('Preview hotkey clicked:', hotkey)}
                      >
                        <span
                          className="sheet-preview-name"
                          style={{ fontSize: cell.name.size, color: config.secondaryColor }}
                        >
                          {cell.name.text}
                        </span>
                        {cell.label && (
                          <>
                            <span
                              className="sheet-preview-dashes"
                              aria-hidden
                              style={{
                                fontSize: cell.label.size,
                                color: config.triggerColor,
                                opacity: config.showConnectorLines ? 0.6 : 0,
                              }}
                            >
                              {'\u2014'.repeat(cell.dashes)}
                            </span>
                            <span
                              className="sheet-preview-keys"
                              style={{ fontSize: cell.label.size, color: config.triggerColor }}
                            >
                              {cell.label.lines.map((line, i) => (
                                // Lines of a label may read alike ("A + A +"): their place tells them apart.
                                <span key={i}>{line}</span>
                              ))}
                            </span>
                          </>
                        )}
                      </div>
                    );
                  })}
                </div>
              </section>
            );
          })
        )}
      </div>
    </div>
  );
});
