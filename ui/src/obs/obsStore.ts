import { invoke } from '../platform/bridge';
import { deleteSecret, getSecret, setSecret } from '../platform/secrets';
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

/** The desktop secret store's entry of the OBS password; never in local storage. */
export const OBS_PASSWORD_SECRET = 'obs-websocket-password';

export function getObsPassword(): Promise<string | null> {
  return getSecret(OBS_PASSWORD_SECRET);
}

export async function setObsPassword(password: string | null): Promise<void> {
  if (password === null || password === '') await deleteSecret(OBS_PASSWORD_SECRET);
  else await setSecret(OBS_PASSWORD_SECRET, password);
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
  setConfig(config: { host: string; port: number }): void;
  refreshScenes(): Promise<void>;
  /** Connects with the stored settings; a success is remembered as an earlier connection. */
  connect(): Promise<ObsConnectionStatus>;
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
  (set, get) => ({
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
    setConfig(config) {
      set({ config: { host: config.host, port: config.port } });
    },
    async refreshScenes() {
      const scenes = await invoke<ObsScene[]>('get_obs_scenes');
      set({ scenes });
    },
    async connect() {
      const { config } = get();
      const password = await getObsPassword();
      const status = await invoke<ObsConnectionStatus>('connect_obs_websocket', {
        host: config.host,
        port: config.port,
        password,
      });
      set(
        status.is_connected
          ? { status, hasConnectedBefore: true, lastConnectionTime: Date.now(), lastError: null }
          : { status },
      );
      return status;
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
