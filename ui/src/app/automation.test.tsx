import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAutomationHook } from './automation';

afterEach(() => vi.unstubAllGlobals());

describe('the automation hook', () => {
  it.each([
    ['a driven window', true, 'object'],
    ['an ordinary run', false, 'undefined'],
  ])('in %s is %s', (_case, driven, type) => {
    vi.stubGlobal('navigator', { ...navigator, webdriver: driven });
    const openParameters = vi.fn();
    const { unmount } = renderHook(() => useAutomationHook({ openParameters, closeParameters: () => undefined }));
    expect(typeof window.__lumiskAutomation).toBe(type);
    window.__lumiskAutomation?.openParameters('audio');
    expect(openParameters.mock.calls).toEqual(driven ? [['audio']] : []);
    unmount();
    expect(window.__lumiskAutomation).toBeUndefined();
  });
});
