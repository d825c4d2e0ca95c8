// The automatic start of the switched-on sources after an authentication,
// with the real source stores, their registration and the custom controllers'
// store, against a fake back end.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { VtsConnectionSequences } from './vtsConnectionSequences';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { provideVtsDependents, resetServiceRegistry } from '../services/registry';
import { useTimeStore } from '../timeSource/timeStore';
import { VtsSession } from '../vts/session';
import { useAudioStore } from '../deviceSources/audio';
import { useControllerSettingsStore, type ControllerId } from '../deviceSources/controllerSettingsStore';
import { useGamepadStore } from '../deviceSources/gamepad';
import { useHardwareStore } from '../deviceSources/hardware';
import { useLoLStore } from '../deviceSources/lol';

const SOURCE_COMMAND = /_(gamepad|hardware|time|audio|lol)_/;
const DONE = 'VTS Service: Auto-activation completed';

let logs: string[];
let relayStarted: () => void;
let relayHeld: Promise<void>;

function backend(hold: Record<string, Promise<unknown>> = {}) {
  const bridge = new FakeBridge();
  for (const source of ['gamepad', 'hardware', 'time', 'audio', 'lol']) {
    for (const cmd of [`create_${source}_parameters`, `delete_${source}_parameters`]) {
      bridge.handle(cmd, () => hold[cmd] ?? null);
    }
  }
  for (const cmd of [
    'start_gamepad_monitoring_with_vts',
    'start_hardware_monitoring_with_vts',
    'start_time_monitoring_with_vts',
    'start_audio_monitoring_with_vts',
    'start_lol_monitoring',
  ]) {
    bridge.handle(cmd, () => hold[cmd] ?? null);
  }
  bridge.handle('get_manual_controllers', () => []);
  bridge.handle('get_condition_status_all', () => ({}));
  bridge.handle('get_available_condition_sources', () => []);
  setBridge(bridge);
  return bridge;
}

function switchOn(...ids: ControllerId[]) {
  for (const id of ['gamepad', 'hardware', 'time', 'audio', 'lol'] as const) {
    useControllerSettingsStore.getState().toggleController(id, ids.includes(id));
  }
}

async function authenticate(): Promise<void> {
  await new VtsConnectionSequences().authenticated(new VtsSession(1));
}

const done = () => vi.waitFor(() => expect(logs).toContain(DONE), { timeout: 20000 });
const sourceCalls = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd).filter((c) => SOURCE_COMMAND.test(c));

beforeAll(async () => {
  resetServiceRegistry();
  await import('../manualControl/register');
  await import('../deviceSources/register');
});

beforeEach(() => {
  for (const store of [useGamepadStore, useHardwareStore, useTimeStore, useAudioStore, useLoLStore]) {
    (store as { setState(s: object): void }).setState({ isMonitoring: false, error: null });
  }
  relayHeld = new Promise((resolve) => (relayStarted = resolve));
  provideVtsDependents({
    loadParameterRelay: async () => ({
      initialize: () => relayHeld,
      cleanup: () => undefined,
      handleVTSResponse: () => undefined,
    }),
  });
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => void logs.push(args.join(' ')));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  switchOn();
  vi.restoreAllMocks();
});

describe('automatic start after authentication', () => {
  it('starts the switched-on sources in order once the relay listens, never League of Legends', async () => {
    const bridge = backend();
    switchOn('audio', 'lol', 'gamepad');
    const auth = authenticate();
    await new Promise((r) => setTimeout(r, 50));
    expect(sourceCalls(bridge)).toEqual([]);
    relayStarted();
    await auth;
    await done();
    expect(sourceCalls(bridge)).toEqual([
      'create_gamepad_parameters',
      'start_gamepad_monitoring_with_vts',
      'create_audio_parameters',
      'start_audio_monitoring_with_vts',
    ]);
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf('get_manual_controllers')).toBeGreaterThan(cmds.indexOf('start_audio_monitoring_with_vts'));
    expect(logs.filter((l) => l.startsWith('VTS Service: Auto-activating '))).toEqual([
      'VTS Service: Auto-activating VTS parameter controllers...',
      'VTS Service: Auto-activating gamepad controller',
      'VTS Service: Auto-activating audio controller',
    ]);
    expect([useGamepadStore, useAudioStore, useLoLStore].map((s) => s.getState().isMonitoring)).toEqual([
      true,
      true,
      false,
    ]);
  });

  it('with every option off only loads the custom controllers', async () => {
    const bridge = backend();
    relayStarted();
    await authenticate();
    await done();
    expect(sourceCalls(bridge)).toEqual([]);
    expect(bridge.calls[0]?.cmd).toBe('get_manual_controllers');
  });

  it('skips a source whose store already monitors', async () => {
    const bridge = backend();
    switchOn('time', 'hardware');
    useTimeStore.setState({ isMonitoring: true });
    relayStarted();
    await authenticate();
    await done();
    expect(sourceCalls(bridge)).toEqual(['create_hardware_parameters', 'start_hardware_monitoring_with_vts']);
  });

  it('goes by the options as they were when it began', async () => {
    let release!: () => void;
    const held = new Promise((resolve) => (release = () => resolve(null)));
    const bridge = backend({ create_gamepad_parameters: held });
    switchOn('gamepad', 'hardware');
    relayStarted();
    await authenticate();
    await vi.waitFor(() => expect(sourceCalls(bridge)).toEqual(['create_gamepad_parameters']), { timeout: 20000 });
    // While the gamepad start waits, the user switches hardware off and audio on.
    useControllerSettingsStore.getState().toggleController('hardware', false);
    useControllerSettingsStore.getState().toggleController('audio', true);
    release();
    await done();
    expect(sourceCalls(bridge)).toEqual([
      'create_gamepad_parameters',
      'start_gamepad_monitoring_with_vts',
      'create_hardware_parameters',
      'start_hardware_monitoring_with_vts',
    ]);
  });
});
