import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { idleMonitorState, useVtsParameterMonitorStore } from './parameterMonitorStore';

const monitor = () => useVtsParameterMonitorStore.getState();

function bridge(): FakeBridge {
  const fake = new FakeBridge();
  for (const cmd of [
    'start_parameter_monitoring',
    'stop_parameter_monitoring',
    'add_parameter_to_monitor',
    'remove_parameter_from_monitor',
  ]) {
    fake.handle(cmd, () => null);
  }
  fake.handle('get_current_parameter_value', (args) => ({
    name: (args as { parameterName: string }).parameterName,
    value: 0.25,
    min: 0,
    max: 1,
    defaultValue: 0,
  }));
  setBridge(fake);
  return fake;
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  monitor().eventUnlisten?.();
  useVtsParameterMonitorStore.setState(idleMonitorState());
});

describe('parameter monitor store', () => {
  it('hands a parameter over once for all its users and takes it back with the last', async () => {
    const fake = bridge();
    await monitor().registerParameterUser('MouthOpen', 'n1');
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'start_parameter_monitoring',
      'add_parameter_to_monitor',
      'get_current_parameter_value',
    ]);
    expect(monitor().getParameterValue('MouthOpen')).toMatchObject({ value: 0.25 });

    const before = fake.calls.length;
    await monitor().registerParameterUser('MouthOpen', 'n2');
    expect(fake.calls.length).toBe(before);
    expect(monitor().getParameterUserCount('MouthOpen')).toBe(2);

    await monitor().unregisterParameterUser('MouthOpen', 'n1');
    expect(monitor().hasParameter('MouthOpen')).toBe(true);
    await monitor().unregisterNodeFromAllParameters('n2');
    expect(fake.callsOf('remove_parameter_from_monitor')).toEqual([{ parameterName: 'MouthOpen' }]);
    expect(monitor().hasParameter('MouthOpen')).toBe(false);
    expect(monitor().getParameterValue('MouthOpen')).toBeUndefined();
  });

  it.each([
    ['a blank name', '  '],
    ['a name already monitored', 'FaceAngleX'],
  ])('sends nothing to add %s', async (_name, parameter) => {
    const fake = bridge();
    useVtsParameterMonitorStore.setState({ monitoredParameters: new Set(['FaceAngleX']) });
    await monitor().addParameter(parameter);
    expect(fake.calls).toEqual([]);
  });

  it('keeps the failure in error and does not mark the parameter', async () => {
    bridge().handle('add_parameter_to_monitor', () => {
      throw 'Parameter monitor not initialized';
    });
    await monitor().addParameter('EyeOpenLeft');
    expect(monitor().hasParameter('EyeOpenLeft')).toBe(false);
    expect(monitor().error).toBe('Failed to add parameter EyeOpenLeft: Parameter monitor not initialized');
  });

  it('follows the back end’s own start, stop and value events', async () => {
    const fake = bridge();
    await monitor().initializeEventListener();
    await monitor().initializeEventListener();

    fake.emit('parameter_monitoring_started', null);
    expect(monitor().isMonitoring).toBe(true);
    fake.emit('parameter_value_changed', {
      parameter_name: 'FaceAngleX',
      new_value: 12.5,
      min: -30,
      max: 30,
      default_value: 0,
    });
    expect(monitor().getParameterValue('FaceAngleX')).toEqual({
      name: 'FaceAngleX',
      value: 12.5,
      min: -30,
      max: 30,
      defaultValue: 0,
    });
    useVtsParameterMonitorStore.setState({
      monitoredParameters: new Set(['FaceAngleX']),
      parameterUsers: new Map([['FaceAngleX', new Set(['n'])]]),
    });

    fake.emit('parameter_monitoring_stopped', null);
    expect(monitor()).toMatchObject({ isMonitoring: false, eventUnlisten: null });
    expect(monitor().monitoredParameters.size).toBe(0);
    expect(monitor().parameterValues.size).toBe(0);
    expect(monitor().parameterUsers.size).toBe(0);
    expect(fake.calls).toEqual([]);
    // The stop removed the listeners: a later value is not kept.
    fake.emit('parameter_value_changed', { parameter_name: 'FaceAngleX', new_value: 1 });
    expect(monitor().parameterValues.size).toBe(0);
  });
});
