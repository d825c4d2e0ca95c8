import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { initializeOBSWebSocket } from './initializeOBSWebSocket';
import { obsService } from './obsService';
import { DEFAULT_OBS_STATUS, useOBSWebSocketStore } from './obsStore';

const initialState = useOBSWebSocketStore.getState();

describe('OBS initialiser', () => {
  afterEach(() => {
    useOBSWebSocketStore.setState(initialState, true);
    obsService.removeAllListeners();
    vi.useRealTimers();
  });

  it.each([
    { name: 'returning user with auto-connect', before: true, auto: true, autoAfter: false, migrated: true },
    { name: 'auto-connect without an earlier connection', before: false, auto: true, autoAfter: true, migrated: false },
    { name: 'earlier connection without auto-connect', before: true, auto: false, autoAfter: false, migrated: false },
  ])('$name', ({ before, auto, autoAfter, migrated }) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    useOBSWebSocketStore.setState({ hasConnectedBefore: before, autoConnect: auto });
    const cleanup = initializeOBSWebSocket();
    expect(useOBSWebSocketStore.getState().autoConnect).toBe(autoAfter);
    const lines = log.mock.calls.map((c) => c[0]);
    expect(lines.includes('[OBS] Migrating existing user - disabling auto-connect to prevent spam')).toBe(migrated);
    expect(lines).toContain('[OBS] Event listeners set up successfully');
    cleanup();
  });

  it('follows the service’s events and connects nothing', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.useFakeTimers();
    const fake = new FakeBridge().handle('get_obs_scenes', () => [{ name: 'Live', is_current: true }]);
    setBridge(fake);
    const cleanup = initializeOBSWebSocket();
    expect(fake.calls).toEqual([]);

    obsService.emit('connected', { obs_version: '29.0.2', websocket_version: '5.1.0' });
    expect(useOBSWebSocketStore.getState().status).toMatchObject({ is_connected: true, obs_version: '29.0.2' });
    obsService.emit('sourcesUpdated', [{ name: 'Camera' }]);
    obsService.emit('error', 'socket closed');
    expect(useOBSWebSocketStore.getState().lastError).toBe('socket closed');

    obsService.emit('sceneChanged', { sceneName: 'Live' });
    expect(fake.callsOf('get_obs_scenes')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf('get_obs_scenes')).toHaveLength(1);
    expect(useOBSWebSocketStore.getState().scenes).toEqual([{ name: 'Live', is_current: true }]);

    obsService.emit('disconnected');
    expect(useOBSWebSocketStore.getState()).toMatchObject({ status: DEFAULT_OBS_STATUS, scenes: [], sources: [] });

    cleanup();
    expect(obsService.listenerCount('connected')).toBe(0);
  });

  it('persists only the settings', () => {
    useOBSWebSocketStore.setState({ autoConnect: true, status: { ...DEFAULT_OBS_STATUS, is_connected: true } });
    expect(JSON.parse(localStorage.getItem('obs-websocket-storage')!)).toEqual({
      state: {
        config: { host: 'localhost', port: 4455 },
        autoConnect: true,
        hasConnectedBefore: false,
        lastConnectionTime: null,
      },
      version: 0,
    });
  });
});
