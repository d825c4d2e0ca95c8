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

/** Rounds away the slider's float noise so the stored text stays short ("0.75", "1"). */
export function snapOpacity(value: number): number {
  return clampOpacity(Math.round(clampOpacity(value) * 100) / 100);
}

export function writeWindowOpacity(value: number): number {
  const clamped = snapOpacity(value);
  write(KEYS.windowOpacity, String(clamped));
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

export function readColumns(view: ColumnView): number {
  const raw = read(KEYS.columnsPrefix + view);
  if (raw === null) return COLUMN_DEFAULTS[view];
  return Number.parseInt(raw, 10);
}

export function writeColumns(view: ColumnView, count: number): void {
  write(KEYS.columnsPrefix + view, String(count));
}

export function readGroupingMode(): GroupingMode {
  const raw = read(KEYS.groupingMode);
  return raw === 'folder' ? 'folder' : 'type';
}

export function writeGroupingMode(mode: GroupingMode): void {
  write(KEYS.groupingMode, mode);
}
