// How a hotkey's cell is filled, for the PDF (millimetres, the writer's
// measure) and the preview (pixels, the canvas's measure) alike: the row's
// height is fixed, so texts are fitted to it instead of wrapping into the
// next row. A key label is what the sheet is for and stays whole: it breaks
// only between its keys and shrinks until it fits. A name may shrink a little
// and is then cut, with an ellipsis, on one line.

/** The width of a text at a font size, in the layout's own unit. */
export type Measure = (text: string, size: number) => number;

import { connectorDashCount } from './sheet';

export const KEY_SEPARATOR = ' + ';
/** The share of a cell's inner width a label may take from a name that needs the rest. */
export const LABEL_SHARE = 0.5;
/** How far a label shrinks to leave its name whole. */
export const LABEL_SHRINK_FLOOR = 0.7;
/** A label keeps fewer lines while that costs it at most this share of its size. */
const FEWER_LINES_SHARE = 0.85;
/** How far a group's title shrinks before it is cut. */
export const TITLE_SHRINK_FLOOR = 0.6;
/** How far a name shrinks before it is cut. */
export const NAME_SHRINK_FLOOR = 0.75;
/** Baseline to baseline, as a share of the font size. */
export const LINE_SPACING = 1.2;
/** The height a line of text takes (ascent and descent), as a share of its size. */
export const LINE_EXTENT = 1.1;

export interface FittedLabel {
  size: number;
  lines: string[];
  /** The widest line's width at `size`. */
  width: number;
}

export interface FittedName {
  size: number;
  text: string;
  width: number;
  cut: boolean;
}

/** Every way to split the keys into `count` consecutive lines. */
function partitions(keys: readonly string[], count: number): string[][] {
  if (count === 1) return [[keys.join(KEY_SEPARATOR)]];
  const out: string[][] = [];
  for (let i = 1; i <= keys.length - count + 1; i++) {
    const head = keys.slice(0, i).join(KEY_SEPARATOR);
    for (const rest of partitions(keys.slice(i), count - 1)) out.push([`${head} +`, ...rest]);
  }
  return out;
}

/**
 * A key label within `width` and `height` (font size units converted by
 * `sizeToLength`): the largest size at which it fits on as few lines as that
 * size allows, broken only after a " +". It is never cut, so a label that
 * fits nowhere only gets smaller.
 */
export function fitKeyLabel(
  label: string,
  size: number,
  width: number,
  height: number,
  measure: Measure,
  sizeToLength: number,
): FittedLabel {
  const keys = label.split(KEY_SEPARATOR);
  const fits: FittedLabel[] = [];
  for (let count = 1; count <= keys.length; count++) {
    // The most even split into that many lines.
    let lines: string[] = [];
    let widest = Infinity;
    for (const candidate of partitions(keys, count)) {
      const w = Math.max(...candidate.map((line) => measure(line, size)));
      if (w < widest) [lines, widest] = [candidate, w];
    }
    const byWidth = widest > width ? (size * width) / widest : size;
    const extent = ((count - 1) * LINE_SPACING + LINE_EXTENT) * sizeToLength * size;
    const byHeight = extent > height ? (size * height) / extent : size;
    const fitted = Math.min(size, byWidth, byHeight);
    fits.push({ size: fitted, lines, width: (widest * fitted) / size });
    if (fitted >= size) break;
  }
  // One line a little smaller reads better than two at full size.
  const largest = Math.max(...fits.map((f) => f.size));
  return fits.find((f) => f.size >= FEWER_LINES_SHARE * largest)!;
}

/** The start of `text` that, followed by `ellipsis`, fits in `width`; at a word's end when that keeps most of it. */
function cutToWidth(text: string, ellipsis: string, fits: (t: string) => boolean): string {
  const chars = [...text];
  let low = 0;
  let high = chars.length;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(chars.slice(0, mid).join('').trimEnd() + ellipsis)) low = mid;
    else high = mid - 1;
  }
  const head = chars.slice(0, low).join('');
  const wordEnd = head.search(/\s\S*$/);
  const kept = wordEnd > 0 && wordEnd >= 0.6 * head.length ? head.slice(0, wordEnd) : head;
  return kept.trimEnd() + ellipsis;
}

/** A name on one line within `width`: shrunk down to the floor, then cut with `ellipsis`. */
export function fitName(
  name: string,
  size: number,
  width: number,
  measure: Measure,
  ellipsis = '\u2026',
  floor = NAME_SHRINK_FLOOR,
): FittedName {
  const natural = measure(name, size);
  if (natural <= width) return { size, text: name, width: natural, cut: false };
  const shrunk = (size * width) / natural;
  if (shrunk >= size * floor) return { size: shrunk, text: name, width, cut: false };
  const small = size * floor;
  if (!(width > 0) || measure(ellipsis, small) > width) return { size: small, text: '', width: 0, cut: true };
  const text = cutToWidth(name, ellipsis, (t) => measure(t, small) <= width);
  return { size: small, text, width: measure(text, small), cut: true };
}

/**
 * Connector dashes for the room between a name's end and its label's start:
 * the sheet's count (at least three past 5 units), but never more than the
 * room holds, and none rather than over a text.
 */
export function fittedDashCount(gap: number, room: number, dashWidth: number): number {
  const count = connectorDashCount(gap, dashWidth);
  return count > 0 && room > 0 ? Math.min(count, Math.floor(room / dashWidth)) : 0;
}

/** Where a hotkey's name, dashes and label go inside its cell. */
export interface CellLayout {
  name: FittedName;
  label: FittedLabel | null;
  /** How many connector dashes, at the label's size, from `dashX` (from the cell's left edge). */
  dashes: number;
  dashX: number;
  /** The room between the name and the label that the dashes may take. */
  dashRoom: number;
  /** Baseline offsets of the label's lines from the name's baseline. */
  labelBaselines: number[];
}

export interface CellGeometry {
  /** The cell's width and its row's fixed height. */
  width: number;
  height: number;
  /** Room at the left before the name and at the right after the label. */
  padLeft: number;
  padRight: number;
  /** The least space between the name and the dashes, and between the dashes and the label. */
  gap: number;
  /** The length of one font size unit (1 px per px in the preview, millimetres per point in the PDF). */
  sizeToLength: number;
  hotkeySize: number;
  triggerSize: number;
  /** The share of the inner width a label may take from a name that needs the rest. */
  labelShare: number;
}

/** Fits one cell: the label first, whole, and the name in what is left. */
export function layoutCell(
  name: string,
  label: string,
  g: CellGeometry,
  measure: { name: Measure; label: Measure },
  options: { connectorLines: boolean; ellipsis?: string },
): CellLayout {
  const inner = g.width - g.padLeft - g.padRight;
  let fittedLabel: FittedLabel | null = null;
  if (label) {
    const natural = measure.label(label, g.triggerSize);
    const nameNeed = measure.name(name, g.hotkeySize);
    const allowed = Math.min(inner, Math.max(g.labelShare * inner, inner - nameNeed - g.gap));
    // Rows keep a tenth of their height clear, so labels of rows above and below never touch.
    fittedLabel =
      natural <= allowed
        ? { size: g.triggerSize, lines: [label], width: natural }
        : fitKeyLabel(label, g.triggerSize, allowed, 0.9 * g.height, measure.label, g.sizeToLength);
  }
  if (fittedLabel) {
    // A label shrinks some more before its name is cut.
    const nameFloor = measure.name(name, g.hotkeySize * NAME_SHRINK_FLOOR);
    const forName = inner - nameFloor - g.gap;
    if (inner - fittedLabel.width - g.gap < nameFloor && forName > 0) {
      const smaller = fitKeyLabel(label, g.triggerSize, forName, 0.9 * g.height, measure.label, g.sizeToLength);
      if (smaller.size >= LABEL_SHRINK_FLOOR * g.triggerSize) fittedLabel = smaller;
    }
  }
  const labelWidth = fittedLabel ? fittedLabel.width : 0;
  const fittedName = fitName(
    name,
    g.hotkeySize,
    inner - (fittedLabel ? labelWidth + g.gap : 0),
    measure.name,
    options.ellipsis,
  );

  let dashes = 0;
  const dashX = g.padLeft + fittedName.width + g.gap;
  const dashRoom = Math.max(0, inner - fittedName.width - labelWidth - 2 * g.gap);
  if (fittedLabel && options.connectorLines) {
    // The sheet's measure of the gap: the inner width less name, label and 1.
    dashes = fittedDashCount(
      inner - fittedName.width - labelWidth - 1,
      dashRoom,
      measure.label('\u2014', fittedLabel.size),
    );
  }
  const labelBaselines: number[] = [];
  if (fittedLabel) {
    const step = LINE_SPACING * fittedLabel.size * g.sizeToLength;
    const first = (-(fittedLabel.lines.length - 1) * step) / 2;
    fittedLabel.lines.forEach((_, i) => labelBaselines.push(first + i * step));
  }
  return { name: fittedName, label: fittedLabel, dashes, dashX, dashRoom, labelBaselines };
}
