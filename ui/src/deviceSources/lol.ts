// The League of Legends source as the page sees it: the facade over its
// commands and events, and the store of the match status and the values shown
// on its page. Only its page starts and stops it; the automatic start after an
// authentication never does.
import { invoke, listen } from '../platform/bridge';
import { createPersistedStore } from '../stores/persisted';
import { sourceLifecycle } from '../stores/sourceLifecycle';

export const LOL_STORE_KEY = 'lol-store';

export interface LoLStatus {
  connected: boolean;
  in_game: boolean;
  champion_name?: string | null;
  game_time: number;
}

export interface LoLData {
  health: number;
  mana: number;
  level: number;
  kills: number;
  deaths: number;
  assists: number;
  gold: number;
  dead: boolean;
  respawning: number;
  game_time: number;
  q_level: number;
  w_level: number;
  e_level: number;
  r_level: number;
}

export interface LoLParameterValue {
  id: string;
  value: number | null;
}

export const lolFrontendApi = {
  startMonitoring: () => invoke<null>('start_lol_monitoring'),
  stopMonitoring: () => invoke<null>('stop_lol_monitoring'),
  createLoLParameters: () => invoke<null>('create_lol_parameters'),
  deleteLoLParameters: () => invoke<null>('delete_lol_parameters'),
  onLoLStatusUpdate: (cb: (status: LoLStatus) => void) => listen('lol-status', cb),
  onLoLDataUpdate: (cb: (values: LoLParameterValue[]) => void) => listen('lol-data', cb),
};

export const initialLoLData = (): LoLData => ({
  health: 0,
  mana: 0,
  level: 1,
  kills: 0,
  deaths: 0,
  assists: 0,
  gold: 0,
  dead: false,
  respawning: 0,
  game_time: 0,
  q_level: 0,
  w_level: 0,
  e_level: 0,
  r_level: 0,
});

const initialStatus = (): LoLStatus => ({ connected: false, in_game: false, game_time: 0 });

type NumberField = Exclude<keyof LoLData, 'dead'>;

// Parameter name to the display field it fills (the dead flag aside).
const FIELDS: ReadonlyArray<[string, NumberField]> = [
  ['LMSK_LOL_Health', 'health'],
  ['LMSK_LOL_Mana', 'mana'],
  ['LMSK_LOL_Level', 'level'],
  ['LMSK_LOL_Kills', 'kills'],
  ['LMSK_LOL_Deaths', 'deaths'],
  ['LMSK_LOL_Assists', 'assists'],
  ['LMSK_LOL_Gold', 'gold'],
  ['LMSK_LOL_Respawning', 'respawning'],
  ['LMSK_LOL_Q_Level', 'q_level'],
  ['LMSK_LOL_W_Level', 'w_level'],
  ['LMSK_LOL_E_Level', 'e_level'],
  ['LMSK_LOL_R_Level', 'r_level'],
];
const DEAD = 'LMSK_LOL_Dead';

/** A "lol-data" list as a partial display record; unknown ids and values that are not numbers are left out. */
export function lolValuesToData(values: unknown): Partial<LoLData> {
  const out: Partial<LoLData> = {};
  if (!Array.isArray(values)) return out;
  for (const entry of values) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { id, value } = entry as { id?: unknown; value?: unknown };
    if (typeof value !== 'number' || !Number.isFinite(value)) continue;
    if (id === DEAD) out.dead = value === 1;
    const field = FIELDS.find(([name]) => name === id)?.[1];
    if (field) out[field] = value;
  }
  return out;
}

/** A match time in seconds as m:ss ("12:34" for 754.3); a time that is not a number shows as 0:00. */
export function formatGameTime(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export interface LoLStoreState {
  status: LoLStatus;
  data: LoLData;
  isMonitoring: boolean;
  error: string | null;
  settings: { monitoring_enabled: boolean };

  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  setError(text: string | null): void;
  setStatus(status: LoLStatus): void;
  setData(partial: Partial<LoLData>): void;
  resetData(): void;
  isConnected(): boolean;
  isInGame(): boolean;
  getParameterValue(name: string): number;
}

export const useLoLStore = createPersistedStore<LoLStoreState, Pick<LoLStoreState, 'settings'>>(
  (set, get) => ({
    status: initialStatus(),
    data: initialLoLData(),
    isMonitoring: false,
    error: null,
    settings: { monitoring_enabled: false },

    ...sourceLifecycle<LoLStoreState>(
      {
        tag: '[LoL]',
        word: 'LoL',
        Word: 'LoL',
        create: lolFrontendApi.createLoLParameters,
        start: lolFrontendApi.startMonitoring,
        stop: lolFrontendApi.stopMonitoring,
        remove: lolFrontendApi.deleteLoLParameters,
        startFailure: 'Failed to start LoL monitoring: ',
        stopFailure: 'Failed to stop LoL monitoring: ',
        resetAtStop: () => ({ data: initialLoLData() }),
      },
      set,
      get,
    ),

    setError: (text) => set({ error: text }),

    setStatus(status) {
      const next: LoLStatus =
        typeof status === 'object' && status !== null
          ? {
              connected: status.connected === true,
              in_game: status.in_game === true,
              champion_name: typeof status.champion_name === 'string' ? status.champion_name : null,
              game_time: typeof status.game_time === 'number' ? status.game_time : 0,
            }
          : initialStatus();
      set({ status: next });
      if (!next.connected || !next.in_game) get().resetData();
    },

    setData: (partial) => set({ data: { ...get().data, ...partial } }),
    resetData: () => set({ data: initialLoLData() }),
    isConnected: () => get().status.connected,
    isInGame: () => get().status.in_game,

    getParameterValue(name) {
      const { data } = get();
      if (name === DEAD) return data.dead ? 1 : 0;
      const field = FIELDS.find(([n]) => n === name)?.[1];
      return field ? data[field] : 0;
    },
  }),
  { name: LOL_STORE_KEY, partialize: (s) => ({ settings: s.settings }) },
);
