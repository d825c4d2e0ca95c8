import { describe, expect, it } from 'vitest';
import { readEffects, type Effect } from './effects';
import { autoOpened, intoColumns, listView, seedRecord, shownOn, type EffectFilter } from './effectList';

const effect = (enumID: string, explanation: string, effectIsActive = false) => ({
  enumID,
  explanation,
  effectIsActive,
  configEntries: [],
});
const EFFECTS = readEffects([
  effect('Zoom', 'Zoom blur', true),
  effect('Bloom', 'Bloom'),
  effect('Amber', 'amber glow', true),
  effect('Vignette', 'Vignette'),
]);
const collator = new Intl.Collator('en');
const names = (list: Effect[]) => list.map((e) => e.enumID);

describe('the effect list', () => {
  it.each([
    {
      name: 'all, favourites first then by name',
      search: '',
      filter: 'all',
      favorites: ['Vignette'],
      shown: ['Vignette', 'Amber', 'Bloom', 'Zoom'],
    },
    { name: 'active by the shown state', search: '', filter: 'active', favorites: [], shown: ['Amber', 'Zoom'] },
    { name: 'inactive', search: '', filter: 'inactive', favorites: [], shown: ['Bloom', 'Vignette'] },
    { name: 'favourites only', search: '', filter: 'favorites', favorites: ['Bloom', 'Gone'], shown: ['Bloom'] },
    { name: 'a search in the name, any case', search: 'BLUR', filter: 'all', favorites: [], shown: ['Zoom'] },
    { name: 'a search in the enumID', search: 'amb', filter: 'all', favorites: [], shown: ['Amber'] },
  ] as Array<{ name: string; search: string; filter: EffectFilter; favorites: string[]; shown: string[] }>)(
    '$name',
    ({ search, filter, favorites, shown }) => {
      const view = listView(EFFECTS, {
        search,
        filter,
        favorites: new Set(favorites),
        isOn: (e) => e.effectIsActive,
        collator,
      });
      expect(names(view.shown)).toEqual(shown);
      expect([view.onCount, view.offCount]).toEqual([2, 2]);
    },
  );

  it('shows the record over the list, and the list while a disable-all runs', () => {
    const [zoom, bloom] = EFFECTS;
    const record = seedRecord(EFFECTS);
    expect([...record]).toEqual([
      ['Zoom', true],
      ['Amber', true],
    ]);
    record.set('Bloom', true).set('Zoom', false);
    expect([shownOn(zoom!, record, false), shownOn(bloom!, record, false)]).toEqual([false, true]);
    expect([shownOn(zoom!, record, true), shownOn(bloom!, record, true)]).toEqual([true, false]);
  });

  it.each([
    { name: 'ten shown open all', count: 10, filter: 'all', open: 10 },
    { name: 'eleven shown open none', count: 11, filter: 'all', open: 0 },
    { name: 'one shown opens it', count: 1, filter: 'active', open: 1 },
    { name: 'favourites open none', count: 3, filter: 'favorites', open: 0 },
  ] as Array<{ name: string; count: number; filter: EffectFilter; open: number }>)(
    '$name',
    ({ count, filter, open }) => {
      const shown = readEffects(Array.from({ length: count }, (_, i) => effect(`E${i}`, `E${i}`)));
      expect(autoOpened(shown, filter)).toHaveLength(open);
    },
  );

  it('lays the n-th card into column n modulo the count', () => {
    expect(intoColumns([0, 1, 2, 3, 4], 2)).toEqual([
      [0, 2, 4],
      [1, 3],
    ]);
    expect(intoColumns([0, 1], 3)).toEqual([[0], [1], []]);
  });

  it('reads only effects with a text enumID, each once, and types in any case', () => {
    const read = readEffects([
      null,
      { enumID: 7 },
      { enumID: 'A', configEntries: [{ enumID: 'A_C', type: 'color' }, { type: 'Float' }, 'x'] },
      { enumID: 'A', explanation: 'again' },
    ]);
    expect(read.map((e) => [e.enumID, e.explanation, e.configEntries.map((c) => c.type)])).toEqual([
      ['A', 'A', ['Color']],
    ]);
  });
});
