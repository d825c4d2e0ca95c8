import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { resetServiceRegistry, vtsDependents } from '../services/registry';
import { startOBSIntegration } from './initializeOBSWebSocket';
import { obsService } from './obsService';
import { DEFAULT_OBS_STATUS, OBS_PASSWORD_SECRET, setObsPassword, useOBSWebSocketStore } from './obsStore';

const initialState = useOBSWebSocketStore.getState();
const CONNECTED = {
  is_connected: true,
  is_connecting: false,
  last_error: null,
  obs_version: '30.2.3',
  websocket_version: 'Version { major: 5, minor: 5, patch: 2 }',
};
const LOST = { ...DEFAULT_OBS_STATUS, last_error: 'Connection lost' };

function backend(): FakeBridge {
  const secrets = new Map<string, string>();
  return new FakeBridge()
    .handle('get_obs_connection_status', () => ({ ...DEFAULT_OBS_STATUS }))
    .handle('get_obs_connection_config', () => ({ host: 'localhost', port: 4455, password: null }))
    .handle('get_obs_scenes', () => [{ name: 'Main', is_current: true }])
    .handle('get_obs_sources', () => [{ name: 'Camera' }])
    .withSecrets(secrets);
}

describe('OBS service', () => {
  let log: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    obsService.stop();
    obsService.removeAllListeners();
    useOBSWebSocketStore.setState(initialState, true);
    localStorage.clear();
    resetServiceRegistry();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('attaches once and reads the back end’s status and settings when it starts', async () => {
    const fake = backend();
    setBridge(fake);
    const cleanup = startOBSIntegration();
    await obsService.start();
    await obsService.start();
    expect(fake.callsOf('get_obs_connection_status')).toHaveLength(1);
    expect(fake.callsOf('get_obs_connection_config')).toHaveLength(1);
    expect(obsService.backendConfig).toEqual({ host: 'localhost', port: 4455, password: null });
    // One listener per event: a status reaches the store once.
    const updates = vi.fn();
    obsService.on('statusUpdate', updates);
    fake.emit('obs-status-update', CONNECTED);
    expect(updates).toHaveBeenCalledTimes(1);
    cleanup();
  });

  it('a lost connection empties the lists and keeps the error', async () => {
    vi.useFakeTimers();
    const fake = backend();
    setBridge(fake);
    const cleanup = startOBSIntegration();
    await obsService.start();

    fake.emit('obs-status-update', CONNECTED);
    expect(useOBSWebSocketStore.getState().status.is_connected).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(useOBSWebSocketStore.getState().scenes).toEqual([{ name: 'Main', is_current: true }]);
    expect(useOBSWebSocketStore.getState().sources).toEqual([{ name: 'Camera' }]);

    fake.emit('obs-status-update', LOST);
    const state = useOBSWebSocketStore.getState();
    expect(state.scenes).toEqual([]);
    expect(state.sources).toEqual([]);
    expect(state.lastError).toBe('Connection lost');
    expect(state.status).toEqual(LOST);
    cleanup();
  });

  it('logs and re-emits events, and re-reads the scenes after a scene change', async () => {
    vi.useFakeTimers();
    const fake = backend();
    setBridge(fake);
    await obsService.start();
    const seen: string[] = [];
    for (const name of ['graphEvent', 'sceneChanged', 'streamStateChanged', 'obsEvent']) {
      obsService.on(name, () => seen.push(name));
    }
    const scene = { type: 'SceneChanged', scene_name: 'Main', scene_uuid: '' };
    fake.emit('obs-graph-event', scene);
    fake.emit('obs-event', scene);
    fake.emit('obs-event', { type: 'StreamStateChanged', state: 'Started', duration: null });
    fake.emit('obs-event', { type: 'ProfileChanged', profile_name: 'P' });
    expect(seen).toEqual(['graphEvent', 'sceneChanged', 'streamStateChanged', 'obsEvent']);
    const lines = log.mock.calls.map((c: unknown[]) => c[0]);
    expect(lines).toContain('[OBSService] OBS graph SceneChanged event - Scene: Main');
    expect(lines).toContain('[OBSService] OBS SceneChanged event - Scene: Main');
    expect(lines).toContain('[OBSService] OBS StreamStateChanged event - Scene: Unknown');
    expect(fake.callsOf('get_obs_scenes')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf('get_obs_scenes')).toHaveLength(1);
  });

  it('gives the VTube Studio connection the stored settings with the secret-store password', async () => {
    const fake = backend();
    setBridge(fake);
    // First loaded here, after the earlier tests reset the registry.
    await import('./register');
    const current = vtsDependents;
    useOBSWebSocketStore.getState().setConfig({ host: '192.168.1.5', port: 4460 });
    await setObsPassword('supersecretpassword');
    expect(await current().obs.getConnectionSettings()).toEqual({
      host: '192.168.1.5',
      port: 4460,
      password: 'supersecretpassword',
    });
    // The password lives in its own secret-store entry, never in the local-storage item.
    expect(fake.callsOf('plugin:secrets|set')[0]).toEqual({
      name: OBS_PASSWORD_SECRET,
      value: 'supersecretpassword',
    });
    expect(localStorage.getItem('obs-websocket-storage')).not.toContain('supersecretpassword');
    expect(current().obs.hasBeenConnected()).toBe(false);
    useOBSWebSocketStore.setState({ status: { ...CONNECTED } });
    expect(current().obs.hasBeenConnected()).toBe(true);
    useOBSWebSocketStore.setState({ status: { ...DEFAULT_OBS_STATUS }, hasConnectedBefore: true });
    expect(current().obs.hasBeenConnected()).toBe(true);
  });

  it('a connect from the page is remembered as an earlier connection', async () => {
    const fake = backend().handle('connect_obs_websocket', () => CONNECTED);
    setBridge(fake);
    await setObsPassword('pw');
    const status = await useOBSWebSocketStore.getState().connect();
    expect(status).toEqual(CONNECTED);
    expect(fake.callsOf('connect_obs_websocket')[0]).toEqual({ host: 'localhost', port: 4455, password: 'pw' });
    expect(useOBSWebSocketStore.getState().hasConnectedBefore).toBe(true);
  });
});
