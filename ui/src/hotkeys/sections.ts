// Grouping, ordering and column placement of the Hotkeys tab's sections.
import { hotkeyItemOf, type HotkeyRecord, type ModelHotkeyEntry } from '../vtsFolder';

export interface HotkeySection {
  /** A type identifier, or a folder name. */
  key: string;
  hotkeys: HotkeyRecord[];
}

export const UNCATEGORIZED = 'Uncategorized';

function groupBy<T>(items: readonly T[], keyOf: (item: T) => string, recordOf: (item: T) => HotkeyRecord) {
  const map = new Map<string, HotkeyRecord[]>();
  for (const item of items) {
    const key = keyOf(item);
    const list = map.get(key);
    if (list) list.push(recordOf(item));
    else map.set(key, [recordOf(item)]);
  }
  return map;
}

// Plain code-unit order: "ChangeIdleAnimation" < "ToggleExpression" < "TriggerAnimation".
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** One section per type, types in code-unit order, hotkeys in list order. */
export function sectionsByType(hotkeys: readonly HotkeyRecord[]): HotkeySection[] {
  const map = groupBy(
    hotkeys,
    (h) => h.type,
    (h) => h,
  );
  return [...map.keys()].sort(byCodeUnits).map((key) => ({ key, hotkeys: map.get(key)! }));
}

/**
 * One section per folder of the model file, in the locale's order, with
 * "Uncategorized" (no folder, or a folder of that name) always last.
 */
export function sectionsByFolder(entries: readonly ModelHotkeyEntry[]): HotkeySection[] {
  const map = groupBy(entries, (e) => (e.Folder === '' ? UNCATEGORIZED : e.Folder), hotkeyItemOf);
  const keys = [...map.keys()].filter((k) => k !== UNCATEGORIZED).sort((a, b) => a.localeCompare(b));
  if (map.has(UNCATEGORIZED)) keys.push(UNCATEGORIZED);
  return keys.map((key) => ({ key, hotkeys: map.get(key)! }));
}

/** Section i goes to column i mod count; each column stacks its sections downwards. */
export function placeInColumns<T>(sections: readonly T[], count: number): T[][] {
  const columns = Array.from({ length: Math.max(1, count) }, () => [] as T[]);
  sections.forEach((section, i) => columns[i % columns.length]!.push(section));
  return columns;
}

/** Whether two lists hold the same hotkey ids in the same order. */
export function sameHotkeyIds(a: readonly HotkeyRecord[], b: readonly HotkeyRecord[]): boolean {
  return a.length === b.length && a.every((h, i) => h.hotkeyID === b[i]!.hotkeyID);
}

/**
 * The open section keys. A stored list (keys without a section ignored)
 * decides; while it is empty, the sections present when the card area was
 * first shown are open.
 */
export function openSections(stored: readonly string[], present: readonly string[], firstShown: readonly string[]) {
  if (stored.length > 0) return present.filter((key) => stored.includes(key));
  return present.filter((key) => firstShown.includes(key));
}

/** The stored list after a card is opened or closed. */
export function toggledSections(open: readonly string[], key: string, isOpen: boolean): string[] {
  const rest = open.filter((k) => k !== key);
  return isOpen ? [...rest, key] : rest;
}
