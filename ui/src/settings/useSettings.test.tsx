import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useColumnCount, useShortTriggerKeys } from './useSettings';

describe('settings hooks', () => {
  it('sees a change of the short-key setting within a second', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useShortTriggerKeys());
    expect(result.current).toBe(false);
    localStorage.setItem('vts_use_short_trigger_keys', 'true');
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current).toBe(true);
    vi.useRealTimers();
  });

  it('sees a change made in another window through the storage event', () => {
    const { result } = renderHook(() => useShortTriggerKeys());
    localStorage.setItem('vts_use_short_trigger_keys', 'true');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'vts_use_short_trigger_keys' }));
    });
    expect(result.current).toBe(true);
  });

  it('writes the column count when first shown and after a change', () => {
    const { result } = renderHook(() => useColumnCount('vfx'));
    expect(result.current[0]).toBe(3);
    expect(localStorage.getItem('vts_columns_vfx')).toBe('3');
    act(() => result.current[1](1));
    expect(localStorage.getItem('vts_columns_vfx')).toBe('1');
  });

  it.each([
    { name: 'text', stored: 'abc' },
    { name: 'the text NaN', stored: 'NaN' },
    { name: 'a fraction', stored: '1.5' },
  ])('lays out and writes back the default for a stored count that is $name', ({ stored }) => {
    localStorage.setItem('vts_columns_hotkeys', stored);
    const { result } = renderHook(() => useColumnCount('hotkeys'));
    expect(result.current[0]).toBe(2);
    expect(localStorage.getItem('vts_columns_hotkeys')).toBe('2');
  });
});
