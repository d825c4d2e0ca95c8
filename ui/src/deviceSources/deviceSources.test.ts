import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { audioFrontendApi, useAudioStore, type AudioDevice } from './audio';
import { CONTROLLER_SETTINGS_KEY, restoreOptions, useControllerSettingsStore } from './controllerSettingsStore';
import { gamepadFrontendApi, useGamepadStore, type GamepadData } from './gamepad';
import { hardwareFrontendApi, useHardwareStore } from './hardware';
import { formatGameTime, initialLoLData, lolFrontendApi, lolValuesToData, useLoLStore } from './lol';

const SOURCE_COMMANDS = [
  'create_gamepad_parameters',
  'start_gamepad_monitoring_with_vts',
  'stop_gamepad_monitoring',
  'delete_gamepad_parameters',
  'create_hardware_parameters',
  'start_hardware_monitoring_with_vts',
  'stop_hardware_monitoring',
  'delete_hardware_parameters',
  'create_audio_parameters',
  'start_audio_monitoring_with_vts',
  'stop_audio_monitoring',
  'delete_audio_parameters',
  'create_lol_parameters',
  'start_lol_monitoring',
  'stop_lol_monitoring',
  'delete_lol_parameters',
  'set_selected_gamepad',
  'set_audio_input_device',
  'set_audio_output_device',
];

function backend(overrides: Record<string, (args: any) => unknown> = {}) {
  const bridge = new FakeBridge();
  for (const cmd of SOURCE_COMMANDS) bridge.handle(cmd, overrides[cmd] ?? (() => null));
  for (const [cmd, handler] of Object.entries(overrides)) bridge.handle(cmd, handler);
  setBridge(bridge);
  return bridge;
}

const rejectWith = (text: string) => () => Promise.reject(text);
const cmds = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd);

let logs: string[];
let errors: string[];

function resetStores() {
  for (const store of [useGamepadStore, useHardwareStore, useAudioStore, useLoLStore] as const) {
    (store as { setState(s: object): void }).setState(store.getInitialState());
  }
}

beforeEach(() => {
  resetStores();
  logs = [];
  errors = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => void logs.push(args.join(' ')));
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(String(args[0])));
});

afterEach(() => vi.restoreAllMocks());

interface Member {
  name: string;
  store: { getState(): any; setState(s: any): void };
  tag: string;
  word: string;
  Word: string;
  commands: [string, string, string, string];
  startFailure: string;
  stopFailure: string;
  leftover: Record<string, unknown>;
  reset: Record<string, unknown>;
}

const MEMBERS: Member[] = [
  {
    name: 'gamepad',
    store: useGamepadStore,
    tag: '[Gamepad]',
    word: 'gamepad',
    Word: 'Gamepad',
    commands: [
      'create_gamepad_parameters',
      'start_gamepad_monitoring_with_vts',
      'stop_gamepad_monitoring',
      'delete_gamepad_parameters',
    ],
    startFailure: 'Failed to start monitoring: ',
    stopFailure: 'Failed to stop monitoring: ',
    leftover: { selectedGamepadId: '0' },
    reset: { selectedGamepadId: '0' },
  },
  {
    name: 'hardware',
    store: useHardwareStore,
    tag: '[Hardware]',
    word: 'hardware',
    Word: 'Hardware',
    commands: [
      'create_hardware_parameters',
      'start_hardware_monitoring_with_vts',
      'stop_hardware_monitoring',
      'delete_hardware_parameters',
    ],
    startFailure: 'Failed to start hardware monitoring: ',
    stopFailure: 'Failed to stop hardware monitoring: ',
    leftover: { gpuAvailable: true },
    reset: { gpuAvailable: true },
  },
  {
    name: 'audio',
    store: useAudioStore,
    tag: '[Audio]',
    word: 'audio',
    Word: 'Audio',
    commands: [
      'create_audio_parameters',
      'start_audio_monitoring_with_vts',
      'stop_audio_monitoring',
      'delete_audio_parameters',
    ],
    startFailure: 'Failed to start audio monitoring: ',
    stopFailure: 'Failed to stop audio monitoring: ',
    leftover: { currentData: { input_level: 0.5, output_level: 0.25, timestamp: 1 } },
    reset: { currentData: null },
  },
  {
    name: 'League of Legends',
    store: useLoLStore,
    tag: '[LoL]',
    word: 'LoL',
    Word: 'LoL',
    commands: ['create_lol_parameters', 'start_lol_monitoring', 'stop_lol_monitoring', 'delete_lol_parameters'],
    startFailure: 'Failed to start LoL monitoring: ',
    stopFailure: 'Failed to stop LoL monitoring: ',
    leftover: { data: { ...initialLoLData(), kills: 3 } },
    reset: { data: initialLoLData() },
  },
];

describe.each(MEMBERS)('the $name store', (m) => {
  const [create, start, stop, remove] = m.commands;

  it('creates the parameters, then starts with injection, once', async () => {
    const bridge = backend();
    await m.store.getState().startMonitoring();
    expect(cmds(bridge)).toEqual([create, start]);
    expect(m.store.getState()).toMatchObject({ isMonitoring: true, error: null });
    expect(logs.filter((l) => l.startsWith(`${m.tag} Frontend: `))).toEqual([
      `${m.tag} Frontend: Starting ${m.word} monitoring with VTS integration`,
      `${m.tag} Frontend: Creating ${m.word} parameters in VTS`,
      `${m.tag} Frontend: ${m.Word} parameters created successfully`,
      `${m.tag} Frontend: Starting ${m.word} monitoring with VTS`,
      `${m.tag} Frontend: ${m.Word} monitoring started successfully`,
    ]);
    await m.store.getState().startMonitoring();
    expect(cmds(bridge)).toEqual([create, start]);
    expect(logs.at(-1)).toBe(`${m.tag} Frontend: Already monitoring, skipping`);
  });

  it.each([
    ['the create is refused: no start', 0, [0]],
    ['the start is refused: the parameters stay', 1, [0, 1]],
  ])('records a failed start (%s)', async (_case, failing, sent) => {
    const bridge = backend({ [m.commands[failing]!]: rejectWith('not connected') });
    await m.store.getState().startMonitoring();
    expect(cmds(bridge)).toEqual(sent.map((i) => m.commands[i]));
    expect(m.store.getState()).toMatchObject({ isMonitoring: false, error: `${m.startFailure}not connected` });
    expect(errors).toEqual([`${m.tag} Frontend: Failed to start monitoring:`]);
  });

  it('stops, deletes the parameters and resets its values', async () => {
    const bridge = backend();
    m.store.setState({ isMonitoring: true, error: 'old', ...m.leftover });
    await m.store.getState().stopMonitoring();
    expect(cmds(bridge)).toEqual([stop, remove]);
    expect(m.store.getState()).toMatchObject({ isMonitoring: false, error: null, ...m.reset });
    expect(logs.at(-1)).toBe(`${m.tag} Frontend: ${m.Word} monitoring stopped and parameters cleaned up`);
  });

  it('deletes the parameters after a refused stop and shows only the stop failure', async () => {
    const bridge = backend({ [stop]: rejectWith('locked'), [remove]: rejectWith('gone') });
    m.store.setState({ isMonitoring: true });
    await m.store.getState().stopMonitoring();
    expect(cmds(bridge)).toEqual([stop, remove]);
    expect(m.store.getState()).toMatchObject({ isMonitoring: false, error: `${m.stopFailure}locked` });
    expect(errors).toEqual([
      `${m.tag} Frontend: Failed to stop monitoring:`,
      `${m.tag} Frontend: Failed to delete parameters:`,
    ]);
  });

  it('sends nothing to stop what it did not start', async () => {
    const bridge = backend();
    await m.store.getState().stopMonitoring();
    expect(bridge.calls).toEqual([]);
    expect(logs).toEqual([`${m.tag} Frontend: Not monitoring, skipping`]);
  });

  it('runs one sequence for starts (and stops) asked for while one is under way', async () => {
    let release!: () => void;
    const held = new Promise((resolve) => (release = () => resolve(null)));
    const bridge = backend({ [create]: () => held });
    const first = m.store.getState().startMonitoring();
    const second = m.store.getState().startMonitoring();
    const stopped = m.store.getState().stopMonitoring();
    release();
    await Promise.all([first, second]);
    expect(m.store.getState().isMonitoring).toBe(true);
    await stopped;
    await Promise.all([m.store.getState().stopMonitoring(), m.store.getState().stopMonitoring()]);
    expect(cmds(bridge)).toEqual([create, start, stop, remove]);
    expect(m.store.getState().isMonitoring).toBe(false);
  });
});

describe('facades', () => {
  it('send one command each with the arguments the back end reads', async () => {
    const table: Array<[string, () => Promise<unknown>, string, unknown]> = [
      ['gamepad list', gamepadFrontendApi.getGamepadList, 'get_gamepad_list', undefined],
      ['gamepad data', () => gamepadFrontendApi.getGamepadData('1'), 'get_gamepad_data', { gamepadId: '1' }],
      [
        'gamepad choice',
        () => gamepadFrontendApi.setSelectedGamepad(null),
        'set_selected_gamepad',
        { gamepadId: null },
      ],
      ['hardware data', hardwareFrontendApi.getData, 'get_hardware_data', undefined],
      ['hardware config', hardwareFrontendApi.getConfig, 'get_hardware_config', undefined],
      ['GPU', hardwareFrontendApi.getGpuAvailability, 'get_gpu_availability', undefined],
      ['audio devices', audioFrontendApi.getAudioDevices, 'get_audio_devices', undefined],
      ['audio input', () => audioFrontendApi.setInputDevice('mic'), 'set_audio_input_device', { deviceName: 'mic' }],
      ['audio output', () => audioFrontendApi.setOutputDevice('out'), 'set_audio_output_device', { deviceName: 'out' }],
      ['LoL start', lolFrontendApi.startMonitoring, 'start_lol_monitoring', undefined],
    ];
    for (const [name, call, cmd, args] of table) {
      const bridge = new FakeBridge().handle(cmd, () => null);
      setBridge(bridge);
      await call();
      expect(bridge.calls, name).toEqual([{ cmd, args }]);
    }
  });

  it('log around the gamepad and hardware creates and deletes only', async () => {
    backend();
    await gamepadFrontendApi.createGamepadParameters();
    await hardwareFrontendApi.deleteParameters();
    await audioFrontendApi.createAudioParameters();
    await lolFrontendApi.deleteLoLParameters();
    expect(logs).toEqual([
      '[Gamepad] Frontend API: Calling create_gamepad_parameters',
      '[Gamepad] Frontend API: create_gamepad_parameters completed',
      '[Hardware] Frontend API: Calling delete_hardware_parameters',
      '[Hardware] Frontend API: delete_hardware_parameters completed',
    ]);
  });
});

describe('controller settings', () => {
  it.each([
    ['nothing stored', undefined, []],
    [
      'known ids switched on, others dropped',
      [
        { id: 'audio', enabled: true },
        { id: 'ps5', enabled: true },
      ],
      ['audio'],
    ],
    [
      'a stored entry that is not a flag',
      [
        { id: 'gamepad', enabled: 'yes' },
        { id: 'lol', enabled: true },
      ],
      ['lol'],
    ],
    ['not a list', { gamepad: true }, []],
  ])('restores the five options in their order (%s)', (_case, stored, on) => {
    const options = restoreOptions(stored);
    expect(options.map((o) => o.id)).toEqual(['gamepad', 'hardware', 'time', 'audio', 'lol']);
    expect(options.filter((o) => o.enabled).map((o) => o.id)).toEqual(on);
    expect(options[0]).toMatchObject({ name: 'Gamepad Controller', category: 'gamepad' });
  });

  it('writes every switch at once and answers for each source', () => {
    const s = () => useControllerSettingsStore.getState();
    s().toggleController('time', true);
    s().toggleController('lol', true);
    expect(JSON.parse(localStorage.getItem(CONTROLLER_SETTINGS_KEY)!)).toMatchObject({
      version: 0,
      state: { controllerOptions: expect.arrayContaining([expect.objectContaining({ id: 'time', enabled: true })]) },
    });
    expect([s().isGamepadEnabled(), s().isHardwareEnabled(), s().isTimeEnabled(), s().isAudioEnabled()]).toEqual([
      false,
      false,
      true,
      false,
    ]);
    expect(s().enabledCount()).toBe(2);
    s().toggleController('time', false);
    s().toggleController('lol', false);
  });
});

const PAD: GamepadData = {
  id: '0',
  name: 'Pad',
  connected: true,
  buttons: { A: { pressed: true, value: 1 }, LT: { pressed: true, value: 0.5 }, B: { pressed: false, value: 0 } },
  axes: { LeftStickX: { value: -0.25, name: 'LeftStickX' } },
  powerInfo: null,
  controllerType: 'directInput',
};

describe('gamepad store', () => {
  it('shows the chosen pad as the twenty values while monitoring', async () => {
    const bridge = backend({ get_gamepad_data: () => PAD });
    useGamepadStore.setState({ isMonitoring: true });
    await useGamepadStore.getState().selectGamepad('0');
    expect(bridge.callsOf('set_selected_gamepad')).toEqual([{ gamepadId: '0' }]);
    const v = useGamepadStore.getState().parameterValues;
    expect(Object.keys(v)).toHaveLength(20);
    expect(v).toMatchObject({ LMSK_A: 1, LMSK_B: 0, LMSK_LT: 0.5, LMSK_RT: 0, LMSK_LeftStick_X: -0.25, LMSK_R3: 0 });

    useGamepadStore.getState().updateButtonState({ gamepadId: '1', button: 'B', pressed: true, value: 1 });
    useGamepadStore.getState().updateAxisState({ gamepadId: '1', axis: 'LeftStickX', value: 1 });
    expect(useGamepadStore.getState().getParameterValue('LMSK_B')).toBe(0);
    useGamepadStore.getState().updateButtonState({ gamepadId: '0', button: 'B', pressed: true, value: 1 });
    useGamepadStore.getState().updateAxisState({ gamepadId: '0', axis: 'RightStickY', value: 0.75 });
    expect(useGamepadStore.getState().getParameterValue('LMSK_B')).toBe(1);
    expect(useGamepadStore.getState().getParameterValue('LMSK_RightStick_Y')).toBe(0.75);
    expect(useGamepadStore.getState().getParameterValue('LMSK_Unknown')).toBe(0);
  });

  it('keeps the new choice when the back end refuses it, and a list without the pad clears it', async () => {
    const bridge = backend({ set_selected_gamepad: rejectWith('poisoned lock: another task failed inside') });
    await useGamepadStore.getState().selectGamepad('0');
    expect(useGamepadStore.getState()).toMatchObject({
      selectedGamepadId: '0',
      error: 'Failed to sync gamepad selection: poisoned lock: another task failed inside',
    });
    expect(bridge.callsOf('get_gamepad_data')).toEqual([]);

    useGamepadStore.setState({ selectedGamepadData: PAD });
    useGamepadStore
      .getState()
      .updateGamepadList([
        { id: '1', name: 'Other', isConnected: true, powerInfo: null, controllerType: 'directInput' },
      ]);
    expect(useGamepadStore.getState()).toMatchObject({ selectedGamepadId: null, selectedGamepadData: null });
    expect(bridge.callsOf('set_selected_gamepad')).toHaveLength(1);
  });
});

describe('audio store', () => {
  const DEVICES: AudioDevice[] = [
    { name: 'USB Mic', is_default: false, is_input: true },
    { name: 'Monitor', is_default: true, is_input: false },
    { name: 'Built-in Mic', is_default: true, is_input: true },
  ];

  it('chooses the default devices when none is chosen yet', async () => {
    const bridge = backend({ get_audio_devices: () => DEVICES });
    await useAudioStore.getState().fetchDevices();
    await vi.waitFor(() => expect(useAudioStore.getState().selectedOutputDevice).toBe('Monitor'), { timeout: 20000 });
    expect(useAudioStore.getState().selectedInputDevice).toBe('Built-in Mic');
    expect(bridge.callsOf('set_audio_input_device')).toEqual([{ deviceName: 'Built-in Mic' }]);
  });

  it('chooses no input without a default one, and an empty name sends nothing', async () => {
    const bridge = backend({ get_audio_devices: () => DEVICES.slice(0, 2) });
    await useAudioStore.getState().fetchDevices();
    await vi.waitFor(() => expect(useAudioStore.getState().selectedOutputDevice).toBe('Monitor'), { timeout: 20000 });
    expect(useAudioStore.getState().selectedInputDevice).toBeNull();
    await useAudioStore.getState().selectInputDevice('');
    expect(bridge.callsOf('set_audio_input_device')).toEqual([]);
    expect(useAudioStore.getState().selectedInputDevice).toBe('');
  });

  it('keeps the previous choice when the back end refuses a device', async () => {
    backend({ set_audio_input_device: rejectWith('Input device not found: ghost') });
    useAudioStore.setState({ selectedInputDevice: 'Built-in Mic' });
    await useAudioStore.getState().selectInputDevice('ghost');
    expect(useAudioStore.getState()).toMatchObject({
      selectedInputDevice: 'Built-in Mic',
      error: 'Failed to set input device: Input device not found: ghost',
    });
  });
});

describe('League of Legends store', () => {
  it('turns "lol-data" into display values, ignoring unknown ids and non-numbers', () => {
    const partial = lolValuesToData([
      { id: 'LMSK_LOL_Health', value: 0.5, weight: null, face_found: null },
      { id: 'LMSK_LOL_Dead', value: 1 },
      { id: 'LMSK_LOL_R_Level', value: 2 },
      { id: 'LMSK_Other', value: 9 },
      { id: 'LMSK_LOL_Gold', value: null },
      'junk',
    ]);
    expect(partial).toEqual({ health: 0.5, dead: true, r_level: 2 });
    useLoLStore.getState().setData(partial);
    expect(useLoLStore.getState().getParameterValue('LMSK_LOL_Dead')).toBe(1);
    expect(useLoLStore.getState().getParameterValue('LMSK_LOL_Level')).toBe(1);
    expect(useLoLStore.getState().getParameterValue('LMSK_Other')).toBe(0);
  });

  it.each([
    ['not connected', { connected: false, in_game: false, game_time: 0 }, true],
    ['connected between matches', { connected: true, in_game: false, game_time: 0 }, true],
    ['in a match', { connected: true, in_game: true, champion_name: 'Ahri', game_time: 754.3 }, false],
  ])('a status %s resets the values only outside a match', (_case, status, resets) => {
    useLoLStore.getState().setData({ kills: 4, dead: true });
    useLoLStore.getState().setStatus(status);
    expect(useLoLStore.getState().data.kills).toBe(resets ? 0 : 4);
    expect(useLoLStore.getState().isConnected()).toBe(status.connected);
  });

  it.each([
    [754.3, '12:34'],
    [0, '0:00'],
    [59.99, '0:59'],
    [3600, '60:00'],
    [Number.NaN, '0:00'],
    [-5, '0:00'],
  ])('shows a game time of %s s as %s', (seconds, text) => {
    expect(formatGameTime(seconds)).toBe(text);
  });
});
