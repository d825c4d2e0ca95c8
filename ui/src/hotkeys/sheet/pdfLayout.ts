// Lays the hotkey sheet out as one tall PDF page, or, past the tallest page
// a PDF may have, as several. Runs inside the PDF worker (and in tests under
// Node); it is handed the PDF writer and the font faces instead of importing
// them, so nothing here pulls the large chunks in.
import type { jsPDF } from 'jspdf';
import type { HotkeyRecord, ModelInfo } from '../../lib/modelFile';
import { LABEL_SHARE, TITLE_SHRINK_FLOOR, fitName, layoutCell, type CellGeometry } from './fitting';
import {
  PAGE,
  columnWidth,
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

/** The tallest page a PDF may have: 14 400 units of 1/72 inch, 200 inches. */
export const MAX_PAGE_HEIGHT_MM = 5080;
// Room kept under the last row of a page that is followed by another.
const PAGE_BOTTOM = 10;
// A title or credit line too wide for the page shrinks down to this share of
// its size; narrower still, it wraps onto further lines at that size.
const SHRINK_FLOOR = 0.6;
const PT_TO_MM = 25.4 / 72;
const lineAdvance = (size: number) => size * PT_TO_MM * 1.2;

export interface SheetLayout {
  doc: jsPDF;
  filename: string;
  /** Characters of the sheet's texts that no face of the document can draw, each once. */
  missingCharacters: string[];
}

/** A text set to fit a width: its size, and its lines (one unless it wraps). */
interface Fitted {
  size: number;
  lines: string[];
}

type JsPdfConstructor = new (options: { orientation: 'portrait'; unit: 'mm'; format: [number, number] }) => jsPDF;

/** Lays the sheet out; returns the document, its file name and what it cannot print. */
export function layoutSheet(JsPdf: JsPdfConstructor, fonts: SheetFonts | null, request: PdfRequest): SheetLayout {
  const { currentModel: model, config } = request;
  const groups = new Map(request.groupedHotkeys);
  const p = fontPreset(config.selectedFontSize, request.fontSizeOptions);
  // Drawn on an A4 page first: the real height is known once the title and
  // credits are measured, and it is set before anything is drawn.
  const doc = new JsPdf({ orientation: 'portrait', unit: 'mm', format: [PAGE.width, PAGE.minHeight] });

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
  const widthAt = (text: string, size: number) => {
    doc.setFontSize(size);
    return doc.getTextWidth(text);
  };
  // The face must be selected before: a text too wide for `width` at `size`.
  const fit = (text: string, size: number, width: number): Fitted => {
    const natural = widthAt(text, size);
    if (natural <= width) return { size, lines: [text] };
    const floor = size * SHRINK_FLOOR;
    const shrunk = (size * width) / natural;
    if (shrunk >= floor) return { size: shrunk, lines: [text] };
    doc.setFontSize(floor);
    return { size: floor, lines: doc.splitTextToSize(text, width) as string[] };
  };

  const missing = new Set<string>();
  const track = (text: string) => {
    for (const ch of text) if (!canDraw(doc, family, ch)) missing.add(ch);
  };

  const content = PAGE.contentWidth;
  const title = model ? model.name : request.translations.noModelLoaded;
  bold();
  const titleFit = fit(title, p.titleSize, content);

  const creditSize = creditSizeOf(p);
  type Credit = { head: string; value: string; size: number; lines: string[] };
  const credits: Credit[] = [];
  const credit = (label: string | null, value: string) => {
    const head = label === null ? '' : `${label}: `;
    // The line is centred by its width in the bold face, label and value together.
    bold();
    const whole = fit(head + value, creditSize, content);
    if (whole.lines.length === 1) return credits.push({ head, value, size: whole.size, lines: [value] });
    const headWidth = widthAt(head, whole.size);
    regular();
    doc.setFontSize(whole.size);
    const lines = doc.splitTextToSize(value, content - headWidth) as string[];
    credits.push({ head, value, size: whole.size, lines });
  };
  if (config.artist) credit(request.translations.artist, config.artist);
  if (config.rigger) credit(request.translations.rigger, config.rigger);
  if (config.date) credit(null, config.date);

  const extraLines =
    (titleFit.lines.length - 1) * lineAdvance(titleFit.size) +
    credits.reduce((sum, c) => sum + (c.lines.length - 1) * creditAdvance(p), 0);
  const total = pageHeight(estimateSheetHeight(model, groups, config, request.fontSizeOptions) + extraLines);
  let pageHeightMm = Math.min(total, MAX_PAGE_HEIGHT_MM);
  (doc.internal.pageSize as unknown as { setHeight(mm: number): void }).setHeight(pageHeightMm);
  const fillPage = () => {
    doc.setFillColor(...color(config.backgroundColor));
    doc.rect(0, 0, PAGE.width, pageHeightMm, 'F');
  };
  fillPage();

  let y = PAGE.top;
  // How much of the estimate earlier pages took: the next page is as tall as what is left.
  let laidOut = 0;
  const room = (advance: number) => {
    if (y + advance <= pageHeightMm - PAGE_BOTTOM || pageHeightMm < MAX_PAGE_HEIGHT_MM) return;
    laidOut += y - PAGE.top;
    pageHeightMm = Math.min(Math.max(total - laidOut, PAGE.minHeight), MAX_PAGE_HEIGHT_MM);
    doc.addPage([PAGE.width, pageHeightMm], 'portrait');
    fillPage();
    y = PAGE.top;
  };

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
  doc.setFontSize(titleFit.size);
  textColor(config.primaryColor);
  titleFit.lines.forEach((line, i) => {
    if (i > 0) y += lineAdvance(titleFit.size);
    track(line);
    doc.text(line, centre, y, { align: 'center' });
  });
  y += Math.ceil(0.2 * p.titleSize) + 4;

  textColor(config.secondaryColor);
  for (const c of credits) {
    const [first = '', ...rest] = c.lines;
    bold();
    doc.setFontSize(c.size);
    const x = (PAGE.width - doc.getTextWidth(c.head + first)) / 2;
    if (c.head) {
      track(c.head);
      doc.text(c.head, x, y);
    }
    const headWidth = doc.getTextWidth(c.head);
    regular();
    track(first);
    doc.text(first, x + headWidth, y);
    y += creditAdvance(p);
    for (const line of rest) {
      track(line);
      doc.text(line, (PAGE.width - doc.getTextWidth(line)) / 2, y);
      y += creditAdvance(p);
    }
  }

  doc.setDrawColor(...color(config.primaryColor));
  doc.setLineWidth(0.2);
  doc.line(PAGE.margin, y + 2, PAGE.width - PAGE.margin, y + 2);
  y += 16;

  const columns = config.columnCount;
  const z = columnWidth(columns);
  const r = rowHeight(p);
  const geometry: CellGeometry = {
    width: z,
    height: r,
    padLeft: 4,
    padRight: 5,
    gap: 3,
    sizeToLength: PT_TO_MM,
    hotkeySize: p.hotkeySize,
    triggerSize: p.triggerSize,
    labelShare: LABEL_SHARE,
  };
  // Names and labels are drawn in the regular face.
  const measureRegular = (text: string, size: number) => {
    regular();
    return widthAt(text, size);
  };
  const measures = { name: measureRegular, label: measureRegular };
  // The built-in face has no ellipsis character.
  const ellipsis = family === SHEET_FONT ? '\u2026' : '...';
  for (const [groupTitle, hotkeys] of groups) {
    // A group title never ends a page: it goes with its first row.
    room(groupHeadAdvance(p) + r);
    bold();
    const count = config.showGroupNumbers ? ` (${hotkeys.length})` : '';
    const countSize = Math.max(p.groupTitleSize - 8, 10);
    const countWidth = count ? widthAt(count, countSize) : 0;
    bold();
    const groupFit = fitName(groupTitle, p.groupTitleSize, content - countWidth, widthAt, ellipsis, TITLE_SHRINK_FLOOR);
    doc.setFontSize(groupFit.size);
    textColor(config.primaryColor);
    track(groupTitle);
    doc.text(groupFit.text, PAGE.margin, y);
    if (count) {
      regular();
      doc.setFontSize(countSize);
      textColor(config.secondaryColor);
      doc.text(count, PAGE.margin + groupFit.width, y);
    }
    y += groupHeadAdvance(p);

    hotkeys.forEach((hotkey, index) => {
      const column = index % columns;
      if (column === 0) room(r);
      const cell = PAGE.margin + column * (z + PAGE.columnGap);
      const name = hotkeyName(hotkey);
      const label = keyLabel(hotkey, config.useShortTriggerKeys);
      regular();
      const fitted = layoutCell(name, label, geometry, measures, {
        connectorLines: config.showConnectorLines,
        ellipsis,
      });
      doc.setFontSize(fitted.name.size);
      textColor(config.secondaryColor);
      track(name);
      if (fitted.name.text) doc.text(fitted.name.text, cell + geometry.padLeft, y);
      if (fitted.label) {
        doc.setFontSize(fitted.label.size);
        textColor(config.triggerColor);
        if (fitted.dashes > 0) doc.text(EM_DASH.repeat(fitted.dashes), cell + fitted.dashX, y);
        track(label);
        const right = cell + z - geometry.padRight;
        fitted.label.lines.forEach((line, i) =>
          doc.text(line, right, y + fitted.labelBaselines[i]!, { align: 'right' }),
        );
      }
      if (column === columns - 1) y += r;
    });
    if (hotkeys.length % columns !== 0) y += r;
    y += groupTailAdvance(p);
  }

  return { doc, filename: sheetFileName(model, 'pdf'), missingCharacters: [...missing] };
}

/**
 * Whether the document's face can draw a character. The writer leaves out,
 * without a word, every character its face has no glyph for (and every one
 * beyond the 16-bit range); the built-in face knows only the Latin-1 range.
 * Blanks and control characters print as nothing anyway.
 */
function canDraw(doc: jsPDF, family: string, ch: string): boolean {
  if (/^[\s\p{Cc}\p{Cf}]$/u.test(ch)) return true;
  const code = ch.codePointAt(0)!;
  if (code > 0xffff) return false;
  if (family !== SHEET_FONT) return code < 0x100;
  const metadata = (
    doc.getFont() as unknown as { metadata?: { cmap?: { unicode?: { codeMap?: Record<number, number> } } } }
  ).metadata;
  const codeMap = metadata?.cmap?.unicode?.codeMap;
  return codeMap ? (codeMap[code] ?? 0) > 0 : true;
}
