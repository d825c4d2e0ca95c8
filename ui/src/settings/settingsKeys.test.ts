import { describe, expect, it, vi } from 'vitest';
import {
  opacityPercent,
  readAlwaysOnTop,
  readColumnLayout,
  readColumns,
  readGroupingMode,
  readWindowOpacity,
  writeGroupingMode,
  writeWindowOpacity,
} from './settingsKeys';

describe('window opacity', () => {
  it.each([
    { name: 'absent', stored: null, value: 1, shown: '100%' },
    { name: 'below the range', stored: '0.1', value: 1, shown: '100%' },
    { name: 'the lower bound', stored: '0.2', value: 0.2, shown: '20%' },
    { name: 'inside', stored: '0.75', value: 0.75, shown: '75%' },
    { name: 'above the range', stored: '1.5', value: 1, shown: '100%' },
    { name: 'not a number', stored: 'abc', value: 1, shown: '100%' },
    { name: 'empty text', stored: '', value: 1, shown: '100%' },
  ])('$name reads as $value and shows $shown', ({ stored, value, shown }) => {
    if (stored !== null) localStorage.setItem('vts_window_opacity', stored);
    expect(readWindowOpacity()).toBe(value);
    expect(opacityPercent(readWindowOpacity())).toBe(shown);
  });

  it.each([
    { name: 'left end of the slider', input: 0.2, stored: '0.2' },
    { name: 'below the range is clamped', input: 0.05, stored: '0.2' },
    { name: 'float noise of the grid', input: 0.7500000000000001, stored: '0.75' },
    { name: 'the top', input: 1, stored: '1' },
  ])('$name is stored as "$stored"', ({ input, stored }) => {
    writeWindowOpacity(input);
    expect(localStorage.getItem('vts_window_opacity')).toBe(stored);
  });

  it.each([
    { name: 'a value off the slider grid stays as written', stored: '0.333', after: '0.333' },
    { name: 'a value on the grid stays', stored: '0.45', after: '0.45' },
    { name: 'absent is written as the default', stored: null, after: '1' },
    { name: 'below the range is replaced by the default', stored: '0.1', after: '1' },
    { name: 'not a number is replaced by the default', stored: 'abc', after: '1' },
    { name: 'empty text is replaced by the default', stored: '', after: '1' },
  ])('at start, $name', ({ stored, after }) => {
    if (stored !== null) localStorage.setItem('vts_window_opacity', stored);
    writeWindowOpacity(readWindowOpacity());
    expect(localStorage.getItem('vts_window_opacity')).toBe(after);
  });
});

describe('plain keys', () => {
  it.each([
    { stored: 'true', on: true },
    { stored: 'TRUE', on: false },
    { stored: '1', on: false },
    { stored: null, on: false },
  ])('always on top "$stored" is $on', ({ stored, on }) => {
    if (stored !== null) localStorage.setItem('vts_always_on_top', stored);
    expect(readAlwaysOnTop()).toBe(on);
  });

  it.each([
    { view: 'hotkeys' as const, stored: null, count: 2 },
    { view: 'vfx' as const, stored: null, count: 3 },
    { view: 'vfx' as const, stored: '1', count: 1 },
    { view: 'hotkeys' as const, stored: '3', count: 3 },
    { view: 'hotkeys' as const, stored: 'abc', count: 2 },
    { view: 'hotkeys' as const, stored: '', count: 2 },
    { view: 'hotkeys' as const, stored: '2.5', count: 2 },
    { view: 'vfx' as const, stored: '1abc', count: 3 },
    { view: 'vfx' as const, stored: '-1', count: 3 },
    { view: 'vfx' as const, stored: '0', count: 3 },
    { view: 'hotkeys' as const, stored: '40', count: 2 },
  ])('columns of $view with "$stored" are $count', ({ view, stored, count }) => {
    if (stored !== null) localStorage.setItem(`vts_columns_${view}`, stored);
    expect(readColumns(view)).toBe(count);
  });

  it.each([
    { view: 'hotkeys' as const, stored: null, count: 2 },
    { view: 'vfx' as const, stored: null, count: 3 },
    { view: 'hotkeys' as const, stored: '0', count: 2 },
    { view: 'hotkeys' as const, stored: '-1', count: 2 },
    { view: 'hotkeys' as const, stored: 'x', count: 2 },
    { view: 'hotkeys' as const, stored: '1.5', count: 2 },
    { view: 'hotkeys' as const, stored: ' 3 ', count: 3 },
    { view: 'hotkeys' as const, stored: '5', count: 5 },
    { view: 'vfx' as const, stored: '0', count: 2 },
    { view: 'hotkeys' as const, stored: '99999999999999999999', count: 2 },
  ])('the $view view lays out "$stored" as $count columns', ({ view, stored, count }) => {
    if (stored !== null) localStorage.setItem(`vts_columns_${view}`, stored);
    expect(readColumnLayout(view)).toBe(count);
  });

  it.each([
    { stored: 'folder', mode: 'folder' },
    { stored: 'type', mode: 'type' },
    { stored: 'Folder', mode: 'type' },
    { stored: null, mode: 'type' },
  ])('grouping "$stored" reads as $mode', ({ stored, mode }) => {
    if (stored !== null) localStorage.setItem('hotkeys-grouping-mode', stored);
    expect(readGroupingMode()).toBe(mode);
  });

  it('a storage that fails keeps the mode at "type" on reading and loses nothing but the write', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = new Error('storage is not available');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw broken;
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw broken;
    });
    expect(readGroupingMode()).toBe('type');
    expect(() => writeGroupingMode('folder')).not.toThrow();
    expect(warn.mock.calls).toEqual([
      ['Failed to load grouping mode from localStorage:', broken],
      ['Failed to save grouping mode to localStorage:', broken],
    ]);
  });
});
