// Settings kept as plain local-storage keys. Every value is text; each reader
// applies its own acceptance rule so that a hand-edited or foreign value can
// never put the page into a state the controls cannot show.

export const KEYS = {
  language: 'vts_language',
  alwaysOnTop: 'vts_always_on_top',
  windowOpacity: 'vts_window_opacity',
  shortTriggerKeys: 'vts_use_short_trigger_keys',
  columnsPrefix: 'vts_columns_',
  groupingMode: 'hotkeys-grouping-mode',
} as const;

export const OPACITY_MIN = 0.2;
export const OPACITY_MAX = 1;
export const OPACITY_STEP = 0.05;

export type GroupingMode = 'type' | 'folder';
export type ColumnView = 'hotkeys' | 'vfx';

const COLUMN_DEFAULTS: Record<ColumnView, number> = { hotkeys: 2, vfx: 3 };

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.error(`[Settings] Failed to store ${key}:`, error);
  }
}

export function readAlwaysOnTop(): boolean {
  return read(KEYS.alwaysOnTop) === 'true';
}

export function writeAlwaysOnTop(on: boolean): void {
  write(KEYS.alwaysOnTop, on ? 'true' : 'false');
}

/** A stored opacity outside 0.2..1 (or not a number) reads as 1; it is not clamped. */
export function readWindowOpacity(): number {
  const raw = read(KEYS.windowOpacity);
  if (raw === null || raw.trim() === '') return 1;
  const value = Number(raw);
  if (!Number.isFinite(value) || value < OPACITY_MIN || value > OPACITY_MAX) return 1;
  return value;
}

export function clampOpacity(value: number): number {
  if (!Number.isFinite(value)) return OPACITY_MAX;
  return Math.min(OPACITY_MAX, Math.max(OPACITY_MIN, value));
}

/**
 * The clamped value without the float noise of slider arithmetic
 * (0.7500000000000001 becomes 0.75), so that its text is the shortest
 * decimal form of what the user chose; any value a person wrote stays exact.
 */
export function snapOpacity(value: number): number {
  return Number(clampOpacity(value).toPrecision(12));
}

/**
 * Stores the clamped value as its shortest decimal text, unless the stored
 * text already reads as that value: a hand-written "0.333" stays as written.
 */
export function writeWindowOpacity(value: number): number {
  const clamped = snapOpacity(value);
  const stored = read(KEYS.windowOpacity);
  if (stored === null || Number(stored) !== clamped) {
    write(KEYS.windowOpacity, String(clamped));
  }
  return clamped;
}

export function opacityPercent(value: number): string {
  return `${Math.round(clampOpacity(value) * 100)}%`;
}

export function applyWindowOpacity(value: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty('--window-opacity', String(value));
}

export function readShortTriggerKeys(): boolean {
  return read(KEYS.shortTriggerKeys) === 'true';
}

/** The counts a view's column selector offers. */
export const COLUMN_CHOICES = [1, 2, 3] as const;

/**
 * A stored count that is not a decimal integer the selector offers ("abc",
 * "2.5", "0") reads as the view's default, which is then written back.
 */
export function readColumns(view: ColumnView): number {
  const raw = read(KEYS.columnsPrefix + view);
  if (raw === null || !/^[0-9]+$/.test(raw.trim())) return COLUMN_DEFAULTS[view];
  const count = Number(raw);
  return (COLUMN_CHOICES as readonly number[]).includes(count) ? count : COLUMN_DEFAULTS[view];
}

/** What a stored count that is no usable number lays out. */
export const FALLBACK_LAYOUT_COLUMNS = 2;

/**
 * The number of columns a view lays out. Absent: the view's default. A count
 * that is not a decimal integer, or is 0 or negative, lays out 2 columns; a
 * count above the offered ones lays out that many.
 */
export function readColumnLayout(view: ColumnView): number {
  const raw = read(KEYS.columnsPrefix + view);
  if (raw === null) return COLUMN_DEFAULTS[view];
  const text = raw.trim();
  if (!/^[+-]?[0-9]+$/.test(text)) return FALLBACK_LAYOUT_COLUMNS;
  const count = Number(text);
  return Number.isSafeInteger(count) && count > 0 ? count : FALLBACK_LAYOUT_COLUMNS;
}

export function writeColumns(view: ColumnView, count: number): void {
  write(KEYS.columnsPrefix + view, String(count));
}

/** Any stored value other than the two modes is ignored. */
export function readGroupingMode(): GroupingMode {
  try {
    return localStorage.getItem(KEYS.groupingMode) === 'folder' ? 'folder' : 'type';
  } catch (error) {
    console.warn('Failed to load grouping mode from localStorage:', error);
    return 'type';
  }
}

/** A failure to store leaves the chosen mode in effect all the same. */
export function writeGroupingMode(mode: GroupingMode): void {
  try {
    localStorage.setItem(KEYS.groupingMode, mode);
  } catch (error) {
    console.warn('Failed to save grouping mode to localStorage:', error);
  }
}
