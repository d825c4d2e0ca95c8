// The gamepad source as the page sees it: the facade over its commands and
// events, and the store that keeps the pad list, the chosen pad and the values
// shown on the gamepad page. The back end computes and injects its own values;
// the store's are for display only.
import { create } from 'zustand';
import { invoke, listen } from '../platform/bridge';
import { errorText } from '../lib/errorText';
import { loggedCall, sourceLifecycle } from '../stores/sourceLifecycle';

export interface PowerInfo {
  batteryLevel: number | null;
  isCharging: boolean;
}

export interface GamepadInfo {
  id: string;
  name: string;
  isConnected: boolean;
  powerInfo: PowerInfo | null;
  controllerType: string;
}

export interface GamepadData {
  id: string;
  name: string;
  connected: boolean;
  buttons: Record<string, { pressed: boolean; value: number }>;
  axes: Record<string, { value: number; name: string }>;
  powerInfo: PowerInfo | null;
  controllerType: string;
}

export interface ButtonChange {
  gamepadId: string;
  button: string;
  pressed: boolean;
  value: number;
}

export interface AxisChange {
  gamepadId: string;
  axis: string;
  value: number;
}

export const gamepadFrontendApi = {
  getGamepadList: () => invoke<GamepadInfo[]>('get_gamepad_list'),
  getGamepadData: (gamepadId: string) => invoke<GamepadData | null>('get_gamepad_data', { gamepadId }),
  startMonitoringWithVTS: () => invoke<null>('start_gamepad_monitoring_with_vts'),
  stopMonitoring: () => invoke<null>('stop_gamepad_monitoring'),
  createGamepadParameters: loggedCall('[Gamepad]', 'create_gamepad_parameters'),
  deleteGamepadParameters: loggedCall('[Gamepad]', 'delete_gamepad_parameters'),
  setSelectedGamepad: (gamepadId: string | null) => invoke<null>('set_selected_gamepad', { gamepadId }),
  onGamepadListChanged: (cb: (list: GamepadInfo[]) => void) => listen('gamepad-list-changed', cb),
  onButtonChanged: (cb: (change: ButtonChange) => void) => listen('gamepad-button-changed', cb),
  onAxisChanged: (cb: (change: AxisChange) => void) => listen('gamepad-axis-changed', cb),
};

// Parameter name to the button whose pressed state it shows.
const PRESSED: ReadonlyArray<[string, string]> = [
  ['LMSK_A', 'A'],
  ['LMSK_B', 'B'],
  ['LMSK_X', 'X'],
  ['LMSK_Y', 'Y'],
  ['LMSK_DPad_Up', 'DPadUp'],
  ['LMSK_DPad_Down', 'DPadDown'],
  ['LMSK_DPad_Left', 'DPadLeft'],
  ['LMSK_DPad_Right', 'DPadRight'],
  ['LMSK_LB', 'LB'],
  ['LMSK_RB', 'RB'],
  ['LMSK_Start', 'Start'],
  ['LMSK_Select', 'Select'],
  ['LMSK_L3', 'L3'],
  ['LMSK_R3', 'R3'],
];
const BUTTON_VALUE: ReadonlyArray<[string, string]> = [
  ['LMSK_LT', 'LT'],
  ['LMSK_RT', 'RT'],
];
const AXIS_VALUE: ReadonlyArray<[string, string]> = [
  ['LMSK_LeftStick_X', 'LeftStickX'],
  ['LMSK_LeftStick_Y', 'LeftStickY'],
  ['LMSK_RightStick_X', 'RightStickX'],
  ['LMSK_RightStick_Y', 'RightStickY'],
];

/** The twenty display values of one pad's record; a missing control gives 0. */
export function gamepadParameterValues(pad: GamepadData): Record<string, number> {
  const values: Record<string, number> = {};
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  for (const [name, button] of PRESSED) values[name] = pad.buttons?.[button]?.pressed === true ? 1 : 0;
  for (const [name, button] of BUTTON_VALUE) values[name] = num(pad.buttons?.[button]?.value);
  for (const [name, axis] of AXIS_VALUE) values[name] = num(pad.axes?.[axis]?.value);
  return values;
}

export interface GamepadStoreState {
  gamepads: GamepadInfo[];
  selectedGamepadId: string | null;
  selectedGamepadData: GamepadData | null;
  isMonitoring: boolean;
  error: string | null;
  parameterValues: Record<string, number>;

  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  setError(text: string | null): void;
  fetchGamepads(): Promise<void>;
  selectGamepad(id: string | null): Promise<void>;
  updateGamepadList(list: GamepadInfo[]): void;
  updateButtonState(payload: ButtonChange): void;
  updateAxisState(payload: AxisChange): void;
  updateVtsParameters(): void;
  getParameterValue(name: string): number;
}

export const useGamepadStore = create<GamepadStoreState>()((set, get) => ({
  gamepads: [],
  selectedGamepadId: null,
  selectedGamepadData: null,
  isMonitoring: false,
  error: null,
  parameterValues: {},

  ...sourceLifecycle<GamepadStoreState>(
    {
      tag: '[Gamepad]',
      word: 'gamepad',
      Word: 'Gamepad',
      create: gamepadFrontendApi.createGamepadParameters,
      start: gamepadFrontendApi.startMonitoringWithVTS,
      stop: gamepadFrontendApi.stopMonitoring,
      remove: gamepadFrontendApi.deleteGamepadParameters,
      startFailure: 'Failed to start monitoring: ',
      stopFailure: 'Failed to stop monitoring: ',
    },
    set,
    get,
  ),

  setError: (text) => set({ error: text }),

  async fetchGamepads() {
    try {
      const gamepads = await gamepadFrontendApi.getGamepadList();
      set({ gamepads: Array.isArray(gamepads) ? gamepads : [], error: null });
    } catch (error) {
      set({ error: `Failed to fetch gamepads: ${errorText(error)}` });
    }
  },

  async selectGamepad(id) {
    set({ selectedGamepadId: id });
    try {
      await gamepadFrontendApi.setSelectedGamepad(id);
      console.log('[Gamepad] Frontend: Backend notified of gamepad selection:', id);
    } catch (error) {
      console.error('[Gamepad] Frontend: Failed to notify backend of gamepad selection:', error);
      set({ error: `Failed to sync gamepad selection: ${errorText(error)}` });
      return;
    }
    if (id === null) {
      set({ selectedGamepadData: null });
      return;
    }
    try {
      const data = await gamepadFrontendApi.getGamepadData(id);
      set({ selectedGamepadData: data ?? null, error: null });
      get().updateVtsParameters();
    } catch (error) {
      set({ error: `Failed to get gamepad data: ${errorText(error)}` });
    }
  },

  updateGamepadList(list) {
    const gamepads = Array.isArray(list) ? list : [];
    const selected = get().selectedGamepadId;
    if (selected !== null && !gamepads.some((g) => g.id === selected)) {
      set({ gamepads, selectedGamepadId: null, selectedGamepadData: null });
    } else {
      set({ gamepads });
    }
  },

  updateButtonState({ gamepadId, button, pressed, value }) {
    const pad = get().selectedGamepadData;
    if (!pad || gamepadId !== get().selectedGamepadId) return;
    set({ selectedGamepadData: { ...pad, buttons: { ...pad.buttons, [button]: { pressed, value } } } });
    if (get().isMonitoring) get().updateVtsParameters();
  },

  updateAxisState({ gamepadId, axis, value }) {
    const pad = get().selectedGamepadData;
    if (!pad || gamepadId !== get().selectedGamepadId) return;
    set({
      selectedGamepadData: { ...pad, axes: { ...pad.axes, [axis]: { name: axis, ...pad.axes[axis], value } } },
    });
    if (get().isMonitoring) get().updateVtsParameters();
  },

  updateVtsParameters() {
    const pad = get().selectedGamepadData;
    if (pad && get().isMonitoring) set({ parameterValues: gamepadParameterValues(pad) });
  },

  getParameterValue: (name) => get().parameterValues[name] ?? 0,
}));
