// Lays the hotkey sheet out as one tall PDF page. Runs inside the PDF worker
// (and in tests under Node); it is handed the PDF writer and the font faces
// instead of importing them, so nothing here pulls the large chunks in.
import type { jsPDF } from 'jspdf';
import type { HotkeyRecord, ModelInfo } from '../lib/modelFile';
import {
  PAGE,
  columnWidth,
  connectorDashCount,
  creditAdvance,
  creditSizeOf,
  estimateSheetHeight,
  fontPreset,
  groupHeadAdvance,
  groupTailAdvance,
  hotkeyName,
  iconSizeMm,
  keyLabel,
  pageHeight,
  parseColor,
  rowHeight,
  sheetFileName,
  type FontSizeOption,
  type SheetConfig,
} from './sheet';

/** What the page sends with "GENERATE_PDF"; grouped hotkeys travel as [title, hotkeys] pairs. */
export interface PdfRequest {
  currentModel: ModelInfo | null;
  groupedHotkeys: Array<[string, HotkeyRecord[]]>;
  config: SheetConfig;
  fontSizeOptions: readonly FontSizeOption[];
  translations: { noModelLoaded: string; artist: string; rigger: string };
  iconDataUrl?: string;
}

export interface SheetFonts {
  regular: string;
  bold: string;
}

export const SHEET_FONT = 'BIZUDPGothic';
const EM_DASH = '\u2014';

type JsPdfConstructor = new (options: { orientation: 'portrait'; unit: 'mm'; format: [number, number] }) => jsPDF;

/** Lays the sheet out; returns the document and its file name. */
export function layoutSheet(
  JsPdf: JsPdfConstructor,
  fonts: SheetFonts | null,
  request: PdfRequest,
): { doc: jsPDF; filename: string } {
  const { currentModel: model, config } = request;
  const groups = new Map(request.groupedHotkeys);
  const p = fontPreset(config.selectedFontSize, request.fontSizeOptions);
  const height = pageHeight(estimateSheetHeight(model, groups, config, request.fontSizeOptions));
  const doc = new JsPdf({ orientation: 'portrait', unit: 'mm', format: [PAGE.width, height] });

  let family = 'helvetica';
  if (fonts) {
    doc.addFileToVFS(`${SHEET_FONT}-Regular.ttf`, fonts.regular);
    doc.addFont(`${SHEET_FONT}-Regular.ttf`, SHEET_FONT, 'normal');
    doc.addFileToVFS(`${SHEET_FONT}-Bold.ttf`, fonts.bold);
    doc.addFont(`${SHEET_FONT}-Bold.ttf`, SHEET_FONT, 'bold');
  }
  try {
    if (!fonts) throw new Error('no embedded font');
    doc.setFont(SHEET_FONT, 'normal');
    family = SHEET_FONT;
  } catch (error) {
    console.warn('Worker: the embedded font cannot be selected, using Helvetica:', error);
    doc.setFont('helvetica', 'normal');
  }
  const regular = () => doc.setFont(family, 'normal');
  const bold = () => doc.setFont(family, 'bold');
  const color = (text: string) => parseColor(text);
  const textColor = (text: string) => doc.setTextColor(...color(text));

  doc.setFillColor(...color(config.backgroundColor));
  doc.rect(0, 0, PAGE.width, height, 'F');

  let y = PAGE.top;
  const centre = PAGE.width / 2;
  if (config.showModelIcon && request.iconDataUrl) {
    const s = iconSizeMm(config.modelIconSize);
    try {
      doc.addImage(request.iconDataUrl, 'PNG', (PAGE.width - s) / 2, y, s, s);
      const letter = ['s', 'm', 'l'].includes(config.modelIconSize) ? config.modelIconSize : 'l';
      console.log(`Adding rasterized circular icon to PDF (${s}mm - ${letter.toUpperCase()})`);
      y += s;
    } catch (error) {
      console.error('Failed to add rasterized icon:', error);
    }
  }

  y += 16;
  bold();
  doc.setFontSize(p.titleSize);
  textColor(config.primaryColor);
  doc.text(model ? model.name : request.translations.noModelLoaded, centre, y, { align: 'center' });
  y += Math.ceil(0.2 * p.titleSize) + 4;

  const creditSize = creditSizeOf(p);
  doc.setFontSize(creditSize);
  textColor(config.secondaryColor);
  const labelled = (label: string, value: string) => {
    const head = `${label}: `;
    bold();
    const x = (PAGE.width - doc.getTextWidth(head + value)) / 2;
    doc.text(head, x, y);
    const headWidth = doc.getTextWidth(head);
    regular();
    doc.text(value, x + headWidth, y);
    y += creditAdvance(p);
  };
  if (config.artist) labelled(request.translations.artist, config.artist);
  if (config.rigger) labelled(request.translations.rigger, config.rigger);
  if (config.date) {
    regular();
    doc.text(config.date, (PAGE.width - doc.getTextWidth(config.date)) / 2, y);
    y += creditAdvance(p);
  }

  doc.setDrawColor(...color(config.primaryColor));
  doc.setLineWidth(0.2);
  doc.line(PAGE.margin, y + 2, PAGE.width - PAGE.margin, y + 2);
  y += 16;

  const columns = config.columnCount;
  const z = columnWidth(columns);
  const r = rowHeight(p);
  for (const [title, hotkeys] of groups) {
    bold();
    doc.setFontSize(p.groupTitleSize);
    textColor(config.primaryColor);
    doc.text(title, PAGE.margin, y);
    if (config.showGroupNumbers) {
      const titleWidth = doc.getTextWidth(title);
      regular();
      doc.setFontSize(Math.max(p.groupTitleSize - 8, 10));
      textColor(config.secondaryColor);
      doc.text(` (${hotkeys.length})`, PAGE.margin + titleWidth, y);
    }
    y += groupHeadAdvance(p);

    hotkeys.forEach((hotkey, index) => {
      const column = index % columns;
      const cell = PAGE.margin + column * (z + PAGE.columnGap);
      const name = hotkeyName(hotkey);
      regular();
      doc.setFontSize(p.hotkeySize);
      textColor(config.secondaryColor);
      doc.text(name, cell + 4, y, { maxWidth: 0.6 * z });
      const label = keyLabel(hotkey, config.useShortTriggerKeys);
      if (label) {
        if (config.showConnectorLines) {
          const nameWidth = doc.getTextWidth(name);
          doc.setFontSize(p.triggerSize);
          const dashes = connectorDashCount(z - nameWidth - doc.getTextWidth(label) - 10, doc.getTextWidth(EM_DASH));
          if (dashes > 0) {
            textColor(config.triggerColor);
            doc.text(EM_DASH.repeat(dashes), cell + 4 + nameWidth + 3, y);
          }
        }
        doc.setFontSize(p.triggerSize);
        textColor(config.triggerColor);
        doc.text(label, cell + z - 5, y, { align: 'right', maxWidth: 0.35 * z });
      }
      if (column === columns - 1) y += r;
    });
    if (hotkeys.length % columns !== 0) y += r;
    y += groupTailAdvance(p);
  }

  return { doc, filename: sheetFileName(model, 'pdf') };
}
