import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { renderWithTexts } from '../test/render';
import { useAudioStore } from './audio';
import { useControllerSettingsStore } from './controllerSettingsStore';
import { useGamepadStore } from './gamepad';
import { initialLoLData, useLoLStore } from './lol';
import { formatMeterNumber, ParameterMeter } from './ParameterMeter';
import { ParametersTab, type SourcePageId } from './ParametersTab';
import { useTimeStore } from '../timeSource';

// Counts the listeners that are registered at any moment, per event.
class CountingBridge extends FakeBridge {
  readonly live = new Map<string, number>();
  override async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const remove = await super.listen(event, handler);
    this.live.set(event, (this.live.get(event) ?? 0) + 1);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      this.live.set(event, this.live.get(event)! - 1);
      remove();
    };
  }
}

function backend(): CountingBridge {
  const bridge = new CountingBridge();
  for (const cmd of [
    'create_audio_parameters',
    'start_audio_monitoring_with_vts',
    'stop_audio_monitoring',
    'delete_audio_parameters',
    'create_gamepad_parameters',
    'start_gamepad_monitoring_with_vts',
    'stop_gamepad_monitoring',
    'delete_gamepad_parameters',
    'create_lol_parameters',
    'start_lol_monitoring',
    'stop_lol_monitoring',
    'delete_lol_parameters',
    'set_audio_input_device',
    'set_audio_output_device',
  ]) {
    bridge.handle(cmd, () => null);
  }
  bridge.handle('get_gamepad_list', () => []);
  bridge.handle('get_audio_devices', () => [{ name: 'Mic', is_default: true, is_input: true }]);
  bridge.handle('get_manual_controllers', () => []);
  setBridge(bridge);
  return bridge;
}

const open = (page: SourcePageId) => renderWithTexts(<ParametersTab isConnected initialPage={page} />);
const meter = (name: string) => screen.getByTestId(`value-${name}`).textContent;
const cmds = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  useAudioStore.setState({ currentData: null, isMonitoring: false, error: null, selectedInputDevice: null });
  useGamepadStore.setState({ isMonitoring: false, gamepads: [], error: null });
  useLoLStore.setState({
    status: { connected: false, in_game: false, game_time: 0 },
    data: initialLoLData(),
    isMonitoring: false,
  });
});

afterEach(() => {
  for (const id of ['gamepad', 'hardware', 'time', 'audio', 'lol'] as const) {
    useControllerSettingsStore.getState().toggleController(id, false);
  }
});

describe('ParameterMeter', () => {
  it.each([
    ['an integer', 3, '3'],
    ['a fraction', 0.256, '0.26'],
    ['a negative fraction', -0.5, '-0.50'],
    ['not a number', Number.NaN, '0'],
  ])('writes %s as %s', (_case, value, text) => {
    expect(formatMeterNumber(value)).toBe(text);
  });

  it.each([
    ['inside the range', 0.25, 0, 1, '25%'],
    ['below the range', -2, -1, 1, '0%'],
    ['above the range', 30, 0, 20, '100%'],
    ['an empty range', 1, 1, 1, '0%'],
  ])('fills the bar %s', (_case, value, min, max, width) => {
    const { container } = renderWithTexts(<ParameterMeter name="P" value={value} min={min} max={max} />);
    expect((container.querySelector('.parameter-meter-fill') as HTMLElement).style.width).toBe(width);
  });
});

describe('the Parameters tab', () => {
  it('shows nothing while disconnected, and counts the switched-on sources', () => {
    const { container, unmount } = renderWithTexts(<ParametersTab isConnected={false} />);
    expect(container.textContent).toBe('');
    unmount();
    useControllerSettingsStore.getState().toggleController('lol', true);
    useControllerSettingsStore.getState().toggleController('time', true);
    backend();
    open('custom-parameter');
    expect(screen.getByText('VTS Parameters')).toBeTruthy();
    expect(screen.getByText('2 Active')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Manual Controls' }).getAttribute('aria-pressed')).toBe('true');
    // The time button carries the dot, the League of Legends one never does.
    expect(screen.queryByTestId('dot-time')).toBeTruthy();
    expect(screen.queryByTestId('dot-lol')).toBeNull();
  });
});

describe('audio page', () => {
  it('shows 0 while the option is off, and starts once when switched on', async () => {
    const bridge = backend();
    open('audio');
    act(() => useAudioStore.getState().updateData({ input_level: 0.5, output_level: 0.75, timestamp: 1 }));
    expect(meter('LMSK_Audio_Input_Level')).toBe('0');
    fireEvent.click(screen.getByRole('switch', { name: 'Audio' }));
    await waitFor(() => expect(useAudioStore.getState().isMonitoring).toBe(true), { timeout: 20000 });
    act(() => useAudioStore.getState().updateData({ input_level: 0.5, output_level: 0.75, timestamp: 2 }));
    expect(meter('LMSK_Audio_Input_Level')).toBe('0.50');
    expect(meter('LMSK_Audio_Output_Level')).toBe('0.75');
    expect(cmds(bridge).filter((c) => c.includes('audio_monitoring') || c.includes('audio_parameters'))).toEqual([
      'create_audio_parameters',
      'start_audio_monitoring_with_vts',
    ]);
    fireEvent.click(screen.getByRole('switch', { name: 'Audio' }));
    await waitFor(() => expect(useAudioStore.getState().isMonitoring).toBe(false), { timeout: 20000 });
    expect(cmds(bridge)).toContain('delete_audio_parameters');
  });

  it('opened and closed 20 times leaves one listener per event and stops nothing', async () => {
    const bridge = backend();
    useAudioStore.setState({ isMonitoring: true });
    useControllerSettingsStore.getState().toggleController('audio', true);
    for (let i = 0; i < 20; i++) open('audio').unmount();
    open('audio');
    await waitFor(() => expect(bridge.live.get('audio_monitoring_stopped')).toBe(1), { timeout: 20000 });
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(Object.fromEntries(bridge.live)).toEqual({
      'audio-data-update': 1,
      audio_monitoring_started: 1,
      audio_monitoring_stopped: 1,
    });
    expect(cmds(bridge)).not.toContain('stop_audio_monitoring');
  });
});

describe('manual controls page', () => {
  it('closed ten times while registering keeps no listener, and one of each when open', async () => {
    const bridge = backend();
    for (let i = 0; i < 10; i++) open('custom-parameter').unmount();
    await waitFor(() => expect(bridge.live.size).toBe(4));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect([...bridge.live.values()]).toEqual([0, 0, 0, 0]);
    open('custom-parameter');
    await waitFor(() => expect([...bridge.live.values()]).toEqual([1, 1, 1, 1]));
  });
});

describe('time page', () => {
  it('shows 0 while its switch is off, whatever the clock said last', async () => {
    const bridge = backend();
    bridge.handle('get_current_time', () => ({ hours: 13, minutes: 7, seconds: 42, timestamp: 1 }));
    useTimeStore.setState({ currentTime: { hours: 13, minutes: 7, seconds: 42, timestamp: 1 }, isMonitoring: false });
    open('time');
    await waitFor(() => expect(cmds(bridge)).toContain('get_current_time'));
    for (const name of ['LMSK_Seconds', 'LMSK_Minutes', 'LMSK_Hours']) expect(meter(name)).toBe('0');
  });
});

describe('gamepad page', () => {
  it('says that no pad is there, and stops the source it found monitoring when left', async () => {
    const bridge = backend();
    useControllerSettingsStore.getState().toggleController('gamepad', true);
    useGamepadStore.setState({ isMonitoring: true });
    const { unmount } = open('gamepad');
    expect(screen.getByText('No gamepads detected')).toBeTruthy();
    expect(screen.getByText('Connect a gamepad to start monitoring')).toBeTruthy();
    expect(screen.getByText(/try unplugging and replugging it/)).toBeTruthy();
    unmount();
    await waitFor(() => expect(cmds(bridge)).toContain('delete_gamepad_parameters'), { timeout: 20000 });
    expect(Object.values(Object.fromEntries(bridge.live)).every((n) => n === 0)).toBe(true);
  });
});

describe('League of Legends page', () => {
  it('shows the match from "lol-status" and "lol-data", and resets when the client goes away', async () => {
    const bridge = backend();
    useControllerSettingsStore.getState().toggleController('lol', true);
    open('lol');
    await waitFor(() => expect(useLoLStore.getState().isMonitoring).toBe(true), { timeout: 20000 });
    await waitFor(() => expect(bridge.live.get('lol-data')).toBe(1), { timeout: 20000 });
    act(() => {
      bridge.emit('lol-status', { connected: true, in_game: true, champion_name: 'Ahri', game_time: 754.3 });
      bridge.emit('lol-data', [
        { id: 'LMSK_LOL_Kills', value: 5, weight: null, face_found: null },
        { id: 'LMSK_LOL_Gold', value: 1234.6, weight: null, face_found: null },
        { id: 'LMSK_LOL_Q_Level', value: 2, weight: null, face_found: null },
      ]);
    });
    expect(screen.getByTestId('lol-game-time').textContent).toBe('12:34');
    expect(screen.getByText('In game')).toBeTruthy();
    expect(screen.getByText('Ahri')).toBeTruthy();
    expect(screen.getByText('Gold: 1235g')).toBeTruthy();
    expect(meter('LMSK_LOL_Kills')).toBe('5');
    expect(meter('LMSK_LOL_Q_Level')).toBe('2');
    act(() => bridge.emit('lol-status', { connected: false, in_game: false, champion_name: null, game_time: 0 }));
    expect(screen.getByText('Game not started')).toBeTruthy();
    expect(meter('LMSK_LOL_Kills')).toBe('0');
    expect(meter('LMSK_LOL_Level')).toBe('1');
    expect(meter('LMSK_LOL_Q_Level')).toBe('0');
  });
});
