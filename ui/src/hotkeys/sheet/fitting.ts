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

/** Past this many keys, runs of neighbouring keys break as one: a row holds far fewer lines than that. */
const MAX_BREAK_UNITS = 64;
/** Up to this length every candidate line is measured as drawn; a longer label adds up its keys' widths. */
const EXACT_LABEL_CHARS = 128;

/** The keys as the runs a label may break between, at most `MAX_BREAK_UNITS` of them. */
function breakUnits(keys: readonly string[]): string[] {
  if (keys.length <= MAX_BREAK_UNITS) return [...keys];
  const units: string[] = [];
  for (let u = 0; u < MAX_BREAK_UNITS; u++) {
    const from = Math.floor((u * keys.length) / MAX_BREAK_UNITS);
    const to = Math.floor(((u + 1) * keys.length) / MAX_BREAK_UNITS);
    units.push(keys.slice(from, to).join(KEY_SEPARATOR));
  }
  return units;
}

/**
 * The width of the line holding units `from` to `to` (exclusive) at `size`,
 * with the " +" that every line but the last ends in. A short label is
 * measured line by line; a long one would cost a measure of most of its text
 * for each of the many lines tried, so its lines add up its units' widths.
 */
function lineWidths(
  label: string,
  units: readonly string[],
  size: number,
  measure: Measure,
): (from: number, to: number) => number {
  const n = units.length;
  if (label.length <= EXACT_LABEL_CHARS) {
    const known = new Float64Array((n + 1) * (n + 1)).fill(NaN);
    return (from, to) => {
      const at = from * (n + 1) + to;
      if (Number.isNaN(known[at]!)) known[at] = measure(lineText(units, from, to), size);
      return known[at]!;
    };
  }
  const separator = measure(KEY_SEPARATOR, size);
  const tail = measure(KEY_SEPARATOR.trimEnd(), size);
  const upTo = [0];
  for (const unit of units) upTo.push(upTo[upTo.length - 1]! + measure(unit, size));
  return (from, to) => upTo[to]! - upTo[from]! + (to - from - 1) * separator + (to < n ? tail : 0);
}

function lineText(units: readonly string[], from: number, to: number): string {
  const keys = units.slice(from, to).join(KEY_SEPARATOR);
  return to < units.length ? `${keys} +` : keys;
}

/**
 * A key label within `width` and `height` (font size units converted by
 * `sizeToLength`): the largest size at which it fits on as few lines as that
 * size allows, broken only after a " +". It is never cut, so a label that
 * fits nowhere only gets smaller.
 *
 * For each line count the most even split (the narrowest widest line; of
 * equals, the one whose breaks come first) is found over the break points,
 * and line counts stop where the row's height alone would make the label no
 * larger than a count already tried: the work stays small however many keys
 * a model file's trigger holds.
 */
export function fitKeyLabel(
  label: string,
  size: number,
  width: number,
  height: number,
  measure: Measure,
  sizeToLength: number,
): FittedLabel {
  const units = breakUnits(label.split(KEY_SEPARATOR));
  const n = units.length;
  const lineWidth = lineWidths(label, units, size, measure);
  const byHeight = (count: number) => {
    const extent = ((count - 1) * LINE_SPACING + LINE_EXTENT) * sizeToLength * size;
    return extent > height ? (size * height) / extent : size;
  };
  // widest[c][i]: the narrowest widest line of units i… on c + 1 lines.
  const widest: Float64Array[] = [];
  const fits: { count: number; size: number; widest: number }[] = [];
  let largest = -Infinity;
  for (let count = 1; count <= n; count++) {
    if (count > 1 && !(Math.min(size, byHeight(count)) > largest)) break;
    const row = new Float64Array(n - count + 1);
    for (let i = 0; i <= n - count; i++) {
      if (count === 1) {
        row[i] = lineWidth(i, n);
        continue;
      }
      let best = Infinity;
      for (let j = i + 1; j <= n - count + 1; j++)
        best = Math.min(best, Math.max(lineWidth(i, j), widest[count - 2]![j]!));
      row[i] = best;
    }
    widest.push(row);
    const w = row[0]!;
    const fitted = Math.min(size, w > width ? (size * width) / w : size, byHeight(count));
    fits.push({ count, size: fitted, widest: w });
    largest = Math.max(largest, fitted);
    if (fitted >= size) break;
  }
  // One line a little smaller reads better than two at full size.
  const chosen = fits.find((f) => f.size >= FEWER_LINES_SHARE * largest)!;

  // Of the splits as narrow as that, the one whose breaks come first, as trying them in order would pick.
  const lines: string[] = [];
  let from = 0;
  for (let left = chosen.count; left > 1; left--) {
    let to = from + 1;
    while (lineWidth(from, to) > chosen.widest || widest[left - 2]![to]! > chosen.widest) to++;
    lines.push(lineText(units, from, to));
    from = to;
  }
  lines.push(lineText(units, from, n));
  // A long label's lines were added up from their keys: measured as drawn, they keep inside the cell.
  const drawn = Math.max(...lines.map((line) => measure(line, size)));
  const fitted = Math.min(size, drawn > width ? (size * width) / drawn : size, byHeight(chosen.count));
  return { size: fitted, lines, width: (drawn * fitted) / size };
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
