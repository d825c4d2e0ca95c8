// What the VFX tab shows of the effect list: each effect's shown switch
// state, the filtered and sorted cards, the counts of the filter choices, the
// cards that open by themselves and the split into columns.
import type { Effect } from './effects';

export const EFFECT_FILTERS = ['all', 'active', 'inactive', 'favorites'] as const;
export type EffectFilter = (typeof EFFECT_FILTERS)[number];

// Up to this many shown effects open all by themselves.
export const AUTO_OPEN_LIMIT = 10;

/** The switch state the tab shows: the list's own while a disable-all runs, else the tab's record, else the list's. */
export function shownOn(effect: Effect, record: ReadonlyMap<string, boolean>, disablingAll: boolean): boolean {
  if (disablingAll) return effect.effectIsActive;
  return record.get(effect.enumID) ?? effect.effectIsActive;
}

/** The record the tab starts from: every effect the list has on. */
export function seedRecord(effects: readonly Effect[]): Map<string, boolean> {
  return new Map(effects.filter((e) => e.effectIsActive).map((e) => [e.enumID, true]));
}

export interface ListView {
  shown: Effect[];
  onCount: number;
  offCount: number;
}

export function listView(
  effects: readonly Effect[],
  opts: {
    search: string;
    filter: EffectFilter;
    favorites: ReadonlySet<string>;
    isOn: (effect: Effect) => boolean;
    collator: Intl.Collator;
  },
): ListView {
  const onCount = effects.filter(opts.isOn).length;
  const needle = opts.search.trim().toLowerCase();
  const matches = effects.filter((e) => {
    if (needle && !e.explanation.toLowerCase().includes(needle) && !e.enumID.toLowerCase().includes(needle)) {
      return false;
    }
    switch (opts.filter) {
      case 'active':
        return opts.isOn(e);
      case 'inactive':
        return !opts.isOn(e);
      case 'favorites':
        return opts.favorites.has(e.enumID);
      default:
        return true;
    }
  });
  const fav = (e: Effect) => (opts.favorites.has(e.enumID) ? 0 : 1);
  matches.sort((a, b) => fav(a) - fav(b) || opts.collator.compare(a.explanation, b.explanation));
  return { shown: matches, onCount, offCount: effects.length - onCount };
}

/** The cards open after an automatic opening: none for favourites or too many, else all shown. */
export function autoOpened(shown: readonly Effect[], filter: EffectFilter): string[] {
  if (filter === 'favorites') return [];
  return shown.length >= 1 && shown.length <= AUTO_OPEN_LIMIT ? shown.map((e) => e.enumID) : [];
}

/** The n-th card in column n modulo the count. */
export function intoColumns<T>(items: readonly T[], count: number): T[][] {
  const columns: T[][] = Array.from({ length: Math.max(1, count) }, () => []);
  items.forEach((item, i) => columns[i % columns.length]!.push(item));
  return columns;
}
