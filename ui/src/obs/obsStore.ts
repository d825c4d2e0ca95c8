import { invoke } from '../platform/bridge';
import { createPersistedStore } from '../stores/persisted';

export interface ObsConnectionStatus {
  is_connected: boolean;
  is_connecting: boolean;
  last_error: string | null;
  obs_version: string | null;
  websocket_version: string | null;
}

export interface ObsScene {
  name: string;
  uuid?: string;
  is_group?: boolean;
  is_current?: boolean;
}

export interface ObsSource {
  name: string;
  uuid?: string;
  kind?: string;
}

export interface ObsState {
  config: { host: string; port: number };
  autoConnect: boolean;
  hasConnectedBefore: boolean;
  lastConnectionTime: number | null;
  status: ObsConnectionStatus;
  lastError: string | null;
  scenes: ObsScene[];
  sources: ObsSource[];
  setAutoConnect(on: boolean): void;
  refreshScenes(): Promise<void>;
}

export const DEFAULT_OBS_STATUS: ObsConnectionStatus = {
  is_connected: false,
  is_connecting: false,
  last_error: null,
  obs_version: null,
  websocket_version: null,
};

export const useOBSWebSocketStore = createPersistedStore<
  ObsState,
  Pick<ObsState, 'config' | 'autoConnect' | 'hasConnectedBefore' | 'lastConnectionTime'>
>(
  (set) => ({
    config: { host: 'localhost', port: 4455 },
    autoConnect: false,
    hasConnectedBefore: false,
    lastConnectionTime: null,
    status: { ...DEFAULT_OBS_STATUS },
    lastError: null,
    scenes: [],
    sources: [],
    setAutoConnect(on) {
      set({ autoConnect: on });
    },
    async refreshScenes() {
      const scenes = await invoke<ObsScene[]>('get_obs_scenes');
      set({ scenes });
    },
  }),
  {
    name: 'obs-websocket-storage',
    partialize: ({ config, autoConnect, hasConnectedBefore, lastConnectionTime }) => ({
      config,
      autoConnect,
      hasConnectedBefore,
      lastConnectionTime,
    }),
  },
);
