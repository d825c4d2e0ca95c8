import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetVtsConnectionStore, useVtsConnectionStore } from '../connectionStore';
import { vtsService } from '../VTSWebSocketService';
import { INVALID_INPUT_TEXT, useHeaderState } from './useHeaderState';

beforeEach(() => {
  resetVtsConnectionStore();
});
afterEach(() => {
  vi.useRealTimers();
  vtsService.removeAllListeners();
});

describe('model selection timers', () => {
  it('rests 2 s, ends a load without answer after 10 s, and ignores choices meanwhile', () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const load = vi.spyOn(vtsService, 'requestModelLoad').mockImplementation(() => undefined);
    useVtsConnectionStore.setState({
      isConnected: true,
      models: [
        { modelName: 'A', modelID: 'a1' },
        { modelName: 'A', modelID: 'a2' },
        { modelName: 'B', modelID: 'b' },
      ],
    });
    const { result } = renderHook(() => useHeaderState());

    act(() => result.current.onModelSelect('A'));
    act(() => result.current.onModelSelect('B'));
    expect(load.mock.calls).toEqual([['a1']]);
    expect(result.current.isLoading).toBe(true);
    expect(result.current.isCoolingDown).toBe(true);

    act(() => vi.advanceTimersByTime(1999));
    expect(result.current.isCoolingDown).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.isCoolingDown).toBe(false);
    // Still loading: a new choice waits for the load to end.
    act(() => result.current.onModelSelect('B'));
    expect(load).toHaveBeenCalledTimes(1);

    act(() => vi.advanceTimersByTime(8000));
    expect(result.current.isLoading).toBe(false);
    expect(warn).toHaveBeenCalledWith('Model loading timeout - clearing loading state');
    act(() => result.current.onModelSelect('B'));
    expect(load.mock.calls[1]).toEqual(['b']);
  });

  it('ends the load on the model-loaded notification while the cooldown runs on', () => {
    vi.useFakeTimers();
    vi.spyOn(vtsService, 'requestModelLoad').mockImplementation(() => undefined);
    useVtsConnectionStore.setState({ isConnected: true, models: [{ modelName: 'A', modelID: 'a1' }] });
    const { result } = renderHook(() => useHeaderState());
    act(() => result.current.onModelSelect('A'));
    act(() => vtsService.emit('modelLoaded', { modelLoaded: true, modelName: 'A', modelId: 'a1' }));
    expect(result.current.isLoading).toBe(false);
    expect(result.current.isCoolingDown).toBe(true);
  });

  it.each([
    { name: 'unknown name', choice: 'Z' },
    { name: 'empty name (the loaded model chosen again)', choice: '' },
  ])('does nothing for an $name', ({ choice }) => {
    const load = vi.spyOn(vtsService, 'requestModelLoad').mockImplementation(() => undefined);
    useVtsConnectionStore.setState({ isConnected: true, models: [{ modelName: 'A', modelID: 'a1' }] });
    const { result } = renderHook(() => useHeaderState());
    act(() => result.current.onModelSelect(choice));
    expect(load).not.toHaveBeenCalled();
    expect(result.current.isLoading).toBe(false);
  });
});

describe('connection switch', () => {
  it.each([
    { name: 'custom address with a scheme', custom: 'true', url: 'ws://ws://x', port: '8001', target: null },
    { name: 'custom address with a path', custom: 'true', url: 'ws://a/b', port: '8001', target: null },
    { name: 'custom address without a port', custom: 'true', url: 'ws://vts-pc', port: '8001', target: 'ws://vts-pc' },
    {
      name: 'custom address with blanks',
      custom: 'true',
      url: 'ws:// vts-pc:9000 ',
      port: '8001',
      target: 'ws://vts-pc:9000',
    },
    {
      name: 'port of the loopback host',
      custom: 'false',
      url: 'ws://ignored',
      port: '8123',
      target: 'ws://localhost:8123',
    },
  ])('$name', async ({ custom, url, port, target }) => {
    localStorage.setItem('vts_use_custom_url', custom);
    localStorage.setItem('vts_url', url);
    localStorage.setItem('vts_port', port);
    vi.spyOn(vtsService, 'getVtsUrl').mockReturnValue(url);
    const connect = vi.spyOn(vtsService, 'connect').mockResolvedValue(undefined);
    const { result } = renderHook(() => useHeaderState());
    await act(() => result.current.onToggleConnection());
    if (target === null) {
      expect(connect).not.toHaveBeenCalled();
      expect(useVtsConnectionStore.getState().connectionError).toBe(INVALID_INPUT_TEXT);
    } else {
      expect(connect).toHaveBeenCalledWith(target);
      expect(localStorage.getItem('vts_url')).toBe(url);
    }
  });
});
