import { afterFirstPaint } from '../lib/afterFirstPaint';
import type { Listener } from '../lib/EventEmitter';
import { obsService, type ObsVersions } from './obsService';
import {
  DEFAULT_OBS_STATUS,
  useOBSWebSocketStore,
  type ObsConnectionStatus,
  type ObsScene,
  type ObsSource,
} from './obsStore';

const SCENE_REFRESH_DELAY_MS = 100;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Binds the OBS store to the OBS service's events. It connects nothing: the
 * OBS connection starts once VTube Studio is authenticated.
 */
export function initializeOBSWebSocket(): () => void {
  const store = useOBSWebSocketStore;
  const { hasConnectedBefore, autoConnect } = store.getState();
  if (hasConnectedBefore && autoConnect) {
    // Earlier builds reconnected on every start and flooded the log when OBS
    // was closed; returning users opt in again by connecting once by hand.
    store.getState().setAutoConnect(false);
    console.log('[OBS] Migrating existing user - disabling auto-connect to prevent spam');
    console.log('[OBS] User must manually connect once to re-enable auto-connect');
  }

  const pendingTimers = new Set<ReturnType<typeof setTimeout>>();
  // Listens and returns the matching removal, so clean-up removes only ours.
  const on = (event: string, listener: Listener): (() => void) => {
    obsService.on(event, listener);
    return () => obsService.off(event, listener);
  };
  const unsubscribers = [
    on('connected', (versions) => {
      const v = (versions ?? {}) as ObsVersions;
      store.setState((s) => ({
        status: {
          ...s.status,
          is_connected: true,
          is_connecting: false,
          last_error: null,
          obs_version: v.obs_version ?? s.status.obs_version,
          websocket_version: v.websocket_version ?? s.status.websocket_version,
        },
      }));
    }),
    on('disconnected', () => {
      store.setState({ status: { ...DEFAULT_OBS_STATUS }, scenes: [], sources: [] });
      console.log('[OBS] Backend will handle reconnection automatically');
    }),
    on('connecting', () => {
      store.setState((s) => ({ status: { ...s.status, is_connecting: true } }));
    }),
    on('statusUpdate', (status) => {
      store.setState((s) => ({ status: { ...s.status, ...(status as Partial<ObsConnectionStatus>) } }));
    }),
    on('error', (error) => {
      store.setState({ lastError: errorText(error) });
    }),
    on('scenesUpdated', (scenes) => {
      store.setState({ scenes: Array.isArray(scenes) ? (scenes as ObsScene[]) : [] });
    }),
    on('sourcesUpdated', (sources) => {
      store.setState({ sources: Array.isArray(sources) ? (sources as ObsSource[]) : [] });
    }),
    on('sceneChanged', () => {
      const timer = setTimeout(() => {
        pendingTimers.delete(timer);
        store
          .getState()
          .refreshScenes()
          .catch((error: unknown) => {
            console.error('[OBS] Failed to refresh scenes:', error);
          });
      }, SCENE_REFRESH_DELAY_MS);
      pendingTimers.add(timer);
    }),
  ];

  console.log('[OBS] Event listeners set up successfully');
  console.log('[OBS] OBS will be started by VTS service when VTS connects (if enabled)');

  return () => {
    for (const unsubscribe of unsubscribers) unsubscribe();
    for (const timer of pendingTimers) clearTimeout(timer);
    pendingTimers.clear();
  };
}

/**
 * The page's OBS start: the store follows the service, and the service
 * attaches to the back end's OBS events and reads its status and settings
 * after the first paint. Still connects nothing.
 */
export function startOBSIntegration(): () => void {
  const cleanup = initializeOBSWebSocket();
  let stopped = false;
  // The back end's status and settings (and the secret store behind them)
  // are read once the first screen is drawn: nothing on it shows them.
  void afterFirstPaint().then(() => {
    if (stopped) return;
    obsService.start().catch((error: unknown) => {
      console.error('[OBSService] Failed to start:', errorText(error));
    });
  });
  return () => {
    stopped = true;
    cleanup();
    obsService.stop();
  };
}
