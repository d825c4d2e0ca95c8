// Which parameter sources the user has switched on, kept across runs under
// "controller-settings". The automatic start after each authentication reads
// it; only the source pages change it.
import { createPersistedStore } from '../stores/persisted';

export const CONTROLLER_SETTINGS_KEY = 'controller-settings';

export type ControllerId = 'gamepad' | 'hardware' | 'time' | 'audio' | 'lol';

export interface ControllerOption {
  id: ControllerId;
  name: string;
  description: string;
  enabled: boolean;
  category: ControllerId;
}

const DEFAULT_OPTIONS: readonly Omit<ControllerOption, 'enabled'>[] = [
  {
    id: 'gamepad',
    name: 'Gamepad Controller',
    description: 'Monitor Xbox/PlayStation controllers',
    category: 'gamepad',
  },
  {
    id: 'hardware',
    name: 'Hardware Monitor',
    description: 'Monitor CPU usage, GPU usage/temp, and memory metrics',
    category: 'hardware',
  },
  {
    id: 'time',
    name: 'Time Controller',
    description: 'Monitor current time (hours, minutes, seconds)',
    category: 'time',
  },
  { id: 'audio', name: 'Audio Controller', description: 'Monitor audio input/output levels', category: 'audio' },
  {
    id: 'lol',
    name: 'League of Legends',
    description: 'Monitor in-game stats (health, mana, KDA, abilities)',
    category: 'lol',
  },
];

export interface ControllerSettingsState {
  controllerOptions: ControllerOption[];
  toggleController(id: ControllerId, enabled: boolean): void;
  getControllerOption(id: ControllerId): ControllerOption | undefined;
  enabledCount(): number;
  isGamepadEnabled(): boolean;
  isHardwareEnabled(): boolean;
  isTimeEnabled(): boolean;
  isAudioEnabled(): boolean;
}

type Stored = Pick<ControllerSettingsState, 'controllerOptions'>;

/** The five defaults in their fixed order, each switched as stored under its id (a stored true only). */
export function restoreOptions(stored: unknown): ControllerOption[] {
  const list = Array.isArray(stored) ? stored : [];
  return DEFAULT_OPTIONS.map((option) => {
    const entry = list.find(
      (e): e is { id: string; enabled: unknown } => typeof e === 'object' && e !== null && e.id === option.id,
    );
    return { ...option, enabled: entry?.enabled === true };
  });
}

export const useControllerSettingsStore = createPersistedStore<ControllerSettingsState, Stored>(
  (set, get) => {
    const enabled = (id: ControllerId) => get().getControllerOption(id)?.enabled ?? false;
    return {
      controllerOptions: restoreOptions([]),
      toggleController(id, on) {
        set({ controllerOptions: get().controllerOptions.map((o) => (o.id === id ? { ...o, enabled: on } : o)) });
      },
      getControllerOption: (id) => get().controllerOptions.find((o) => o.id === id),
      enabledCount: () => get().controllerOptions.filter((o) => o.enabled).length,
      isGamepadEnabled: () => enabled('gamepad'),
      isHardwareEnabled: () => enabled('hardware'),
      isTimeEnabled: () => enabled('time'),
      isAudioEnabled: () => enabled('audio'),
    };
  },
  {
    name: CONTROLLER_SETTINGS_KEY,
    partialize: (s) => ({ controllerOptions: s.controllerOptions }),
    merge: (stored, current) => ({ ...current, controllerOptions: restoreOptions(stored.controllerOptions) }),
  },
);
