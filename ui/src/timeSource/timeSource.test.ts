import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { timeService, type TimeData } from './timeService';
import { useTimeStore } from './timeStore';

const READING: TimeData = { seconds: 59, minutes: 59, hours: 23, timestamp: 1_700_000_000_123 };

function backend(overrides: Record<string, () => unknown> = {}) {
  const bridge = new FakeBridge();
  for (const cmd of [
    'start_time_monitoring',
    'start_time_monitoring_with_vts',
    'stop_time_monitoring',
    'create_time_parameters',
    'delete_time_parameters',
    'inject_time_parameters',
  ]) {
    bridge.handle(cmd, overrides[cmd] ?? (() => null));
  }
  bridge.handle('get_current_time', overrides.get_current_time ?? (() => READING));
  setBridge(bridge);
  return bridge;
}

const rejectWith = (text: string) => () => Promise.reject(text);

let logs: string[];
let errors: unknown[][];

beforeEach(() => {
  useTimeStore.setState({ currentTime: null, isMonitoring: false, error: null });
  logs = [];
  errors = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => void logs.push(args.join(' ')));
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(() => vi.restoreAllMocks());

describe('time facade', () => {
  it('calls one command per method, without arguments from the page', async () => {
    const bridge = backend();
    const table: Array<[() => Promise<unknown>, string]> = [
      [timeService.getCurrentTime, 'get_current_time'],
      [timeService.startMonitoring, 'start_time_monitoring'],
      [timeService.startMonitoringWithVTS, 'start_time_monitoring_with_vts'],
      [timeService.stopMonitoring, 'stop_time_monitoring'],
      [timeService.createTimeParameters, 'create_time_parameters'],
      [timeService.deleteTimeParameters, 'delete_time_parameters'],
      [timeService.injectTimeParameters, 'inject_time_parameters'],
    ];
    for (const [method, cmd] of table) {
      bridge.calls.length = 0;
      await method();
      expect(
        bridge.calls.map((c) => c.cmd),
        cmd,
      ).toEqual([cmd]);
    }
    expect(await timeService.getCurrentTime()).toEqual(READING);
  });

  it('logs around the create and delete calls, and passes their failures on', async () => {
    backend({ delete_time_parameters: rejectWith('no relay') });
    await timeService.createTimeParameters();
    expect(logs).toEqual([
      '[Time] Frontend API: Calling create_time_parameters',
      '[Time] Frontend API: create_time_parameters completed',
    ]);
    logs.length = 0;
    await expect(timeService.deleteTimeParameters()).rejects.toBe('no relay');
    expect(logs).toEqual(['[Time] Frontend API: Calling delete_time_parameters']);
  });

  it('hands each reading to the callback until the listening ends', async () => {
    const bridge = backend();
    const seen: TimeData[] = [];
    const unlisten = await timeService.onTimeDataUpdate((d) => seen.push(d));
    bridge.emit('time-data-update', READING);
    unlisten();
    bridge.emit('time-data-update', { ...READING, seconds: 0 });
    expect(seen).toEqual([READING]);
  });
});

describe('useTimeStore', () => {
  it('starts in VTS mode after creating the parameters, once', async () => {
    const bridge = backend();
    await useTimeStore.getState().startMonitoring();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['create_time_parameters', 'start_time_monitoring_with_vts']);
    expect(useTimeStore.getState()).toMatchObject({ isMonitoring: true, error: null });
    expect(logs.at(-1)).toBe('[Time] Frontend: Time monitoring started successfully');

    await useTimeStore.getState().startMonitoring();
    expect(bridge.calls).toHaveLength(2);
    expect(logs.at(-1)).toBe('[Time] Frontend: Already monitoring, skipping');
  });

  it.each([
    [
      'the create fails: no start',
      { create_time_parameters: rejectWith('not connected') },
      ['create_time_parameters'],
      'not connected',
    ],
    [
      'the start fails',
      { start_time_monitoring_with_vts: rejectWith('boom') },
      ['create_time_parameters', 'start_time_monitoring_with_vts'],
      'boom',
    ],
  ])('records a failed start (%s)', async (_name, overrides, calls, reason) => {
    const bridge = backend(overrides);
    useTimeStore.setState({ error: null });
    await useTimeStore.getState().startMonitoring();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(calls);
    expect(useTimeStore.getState()).toMatchObject({
      isMonitoring: false,
      error: `Failed to start monitoring: ${reason}`,
    });
    expect(errors[0]?.[0]).toBe('[Time] Frontend: Failed to start monitoring:');
  });

  it('stops, deletes the parameters and forgets the reading', async () => {
    const bridge = backend();
    useTimeStore.setState({ isMonitoring: true, currentTime: READING, error: 'old' });
    await useTimeStore.getState().stopMonitoring();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['stop_time_monitoring', 'delete_time_parameters']);
    expect(useTimeStore.getState()).toMatchObject({ isMonitoring: false, currentTime: null, error: null });
    expect(logs.at(-1)).toBe('[Time] Frontend: Time monitoring stopped and parameters cleaned up');
  });

  it('deletes the parameters even when the stop failed, and reports only the stop', async () => {
    const bridge = backend({ stop_time_monitoring: rejectWith('locked'), delete_time_parameters: rejectWith('gone') });
    useTimeStore.setState({ isMonitoring: true, currentTime: READING });
    await useTimeStore.getState().stopMonitoring();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['stop_time_monitoring', 'delete_time_parameters']);
    expect(useTimeStore.getState()).toMatchObject({
      isMonitoring: false,
      currentTime: null,
      error: 'Failed to stop monitoring: locked',
    });
    expect(errors.map((e) => e[0])).toEqual([
      '[Time] Frontend: Failed to stop monitoring:',
      '[Time] Frontend: Failed to delete parameters:',
    ]);
  });

  it('does not stop what it did not start', async () => {
    const bridge = backend();
    await useTimeStore.getState().stopMonitoring();
    expect(bridge.calls).toEqual([]);
    expect(logs).toEqual(['[Time] Frontend: Not monitoring, skipping']);
  });

  it('reads the current time, and records a failed read', async () => {
    backend();
    useTimeStore.setState({ error: 'old' });
    await useTimeStore.getState().getCurrentTime();
    expect(useTimeStore.getState()).toMatchObject({ currentTime: READING, error: null });

    backend({ get_current_time: rejectWith('poisoned lock: another task failed inside') });
    await useTimeStore.getState().getCurrentTime();
    expect(useTimeStore.getState()).toMatchObject({
      currentTime: READING,
      error: 'Failed to get current time: poisoned lock: another task failed inside',
    });
  });

  it('takes readings and error texts as given', () => {
    useTimeStore.getState().updateTimeData(READING);
    useTimeStore.getState().setError('shown');
    expect(useTimeStore.getState()).toMatchObject({ currentTime: READING, error: 'shown' });
  });
});
