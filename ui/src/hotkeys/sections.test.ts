import { describe, expect, it } from 'vitest';
import type { HotkeyRecord, ModelHotkeyEntry } from '../vtsFolder';
import {
  openSections,
  placeInColumns,
  sameHotkeyIds,
  sectionsByFolder,
  sectionsByType,
  toggledSections,
} from './sections';

const hk = (hotkeyID: string, type: string, name = hotkeyID): HotkeyRecord => ({
  name,
  type,
  description: '',
  file: '',
  hotkeyID,
  keyCombination: [],
  onScreenButtonID: -1,
});
const entry = (HotkeyID: string, Folder: string): ModelHotkeyEntry => ({
  HotkeyID,
  Name: HotkeyID,
  Action: 'ToggleExpression',
  File: '',
  Folder,
  IsActive: true,
  Triggers: { Trigger1: '', Trigger2: '', Trigger3: '', ScreenButton: -1 },
});

describe('sections', () => {
  it('by type: type identifiers in code-unit order, hotkeys in list order', () => {
    const sections = sectionsByType([
      hk('t1', 'TriggerAnimation'),
      hk('e1', 'ToggleExpression'),
      hk('i1', 'ChangeIdleAnimation'),
      hk('t2', 'TriggerAnimation'),
      hk('l1', 'aLowerCaseType'),
    ]);
    expect(sections.map((s) => s.key)).toEqual([
      'ChangeIdleAnimation',
      'ToggleExpression',
      'TriggerAnimation',
      'aLowerCaseType',
    ]);
    expect(sections[2]!.hotkeys.map((h) => h.hotkeyID)).toEqual(['t1', 't2']);
  });

  it('by folder: locale order, "Uncategorized" last and shared with hotkeys without a folder', () => {
    const sections = sectionsByFolder([
      entry('a', ''),
      entry('b', 'zebra'),
      entry('c', 'Uncategorized'),
      entry('d', 'Émotions'),
      entry('e', 'apple'),
      entry('f', 'zebra'),
    ]);
    expect(sections.map((s) => s.key)).toEqual(['apple', 'Émotions', 'zebra', 'Uncategorized']);
    expect(sections.at(-1)!.hotkeys.map((h) => h.hotkeyID)).toEqual(['a', 'c']);
    expect(sections[2]!.hotkeys.map((h) => h.hotkeyID)).toEqual(['b', 'f']);
    expect(sections[0]!.hotkeys[0]).toMatchObject({ type: 'ToggleExpression', originalTriggers: { ScreenButton: -1 } });
  });

  it.each([
    {
      name: 'two columns, five sections',
      count: 2,
      columns: [
        ['s1', 's3', 's5'],
        ['s2', 's4'],
      ],
    },
    { name: 'three columns', count: 3, columns: [['s1', 's4'], ['s2', 's5'], ['s3']] },
    { name: 'one column', count: 1, columns: [['s1', 's2', 's3', 's4', 's5']] },
    { name: 'more columns than sections', count: 7, columns: [['s1'], ['s2'], ['s3'], ['s4'], ['s5'], [], []] },
  ])('$name', ({ count, columns }) => {
    expect(placeInColumns(['s1', 's2', 's3', 's4', 's5'], count)).toEqual(columns);
  });

  it('compares lists by ids and order only', () => {
    const a = [hk('1', 'A'), hk('2', 'B')];
    expect(sameHotkeyIds(a, [hk('1', 'Z', 'renamed'), hk('2', 'B')])).toBe(true);
    expect(sameHotkeyIds(a, [hk('2', 'B'), hk('1', 'A')])).toBe(false);
    expect(sameHotkeyIds(a, [hk('1', 'A')])).toBe(false);
  });
});

describe('open sections', () => {
  it.each([
    {
      name: 'nothing stored: the first shown ones',
      stored: [],
      present: ['a', 'b', 'c'],
      first: ['a', 'b'],
      open: ['a', 'b'],
    },
    { name: 'a stored list decides', stored: ['b'], present: ['a', 'b', 'c'], first: ['a', 'b', 'c'], open: ['b'] },
    {
      name: 'stored keys without a section are ignored',
      stored: ['gone', 'c'],
      present: ['a', 'c'],
      first: ['a'],
      open: ['c'],
    },
  ])('$name', ({ stored, present, first, open }) => {
    expect(openSections(stored, present, first)).toEqual(open);
  });

  it('closing the last open card stores an empty list, which opens the first shown ones again', () => {
    const first = ['a', 'b'];
    let stored: string[] = [];
    for (const key of ['a', 'b']) stored = toggledSections(openSections(stored, first, first), key, false);
    expect(stored).toEqual([]);
    expect(openSections(stored, first, first)).toEqual(['a', 'b']);
  });
});
