import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { resetServiceRegistry, vtsDependents } from '../services/registry';
import {
  conditionOperatorSymbol,
  createCondition,
  logicalOperatorLabel,
  validateConditionalSettings,
  type CustomParameterController,
} from './manualControlService';
import { CONDITION_RELOAD_DELAY_MS, MANUAL_CONTROL_STORE_KEY, useManualControlStore } from './manualControlStore';

const DEFAULT_SETTINGS = { enabled: false, conditions: [], operator: 'And' };

function controller(id: string, extra: Partial<CustomParameterController> = {}): CustomParameterController {
  return {
    id,
    name: `Name ${id}`,
    parameter_name: `LMSK_${id}`,
    explanation: '',
    min_value: 0,
    max_value: 1,
    default_value: 0,
    current_value: 0,
    step_size: 0.1,
    control_mode: 'Default',
    keyboard_bindings: { increase_key: null, decrease_key: null, value_bindings: null },
    is_active: true,
    polling_enabled: true,
    conditional_settings: { enabled: false, conditions: [], operator: 'And' },
    ...extra,
  };
}

function withoutSettings(c: CustomParameterController): CustomParameterController {
  const { conditional_settings: _dropped, ...rest } = c;
  return rest;
}

// A back end that keeps what it is given, as the real one does.
function backend(initial: CustomParameterController[] = []) {
  let held = initial;
  return new FakeBridge()
    .handle('get_manual_controllers', () => held)
    .handle('restore_controllers_from_frontend', (args) => {
      held = (args as { controllers: CustomParameterController[] }).controllers.map((c) => ({
        ...c,
        conditional_settings: c.conditional_settings ?? { enabled: false, conditions: [], operator: 'And' },
      }));
      return null;
    })
    .handle('get_condition_status_all', () => ({}))
    .handle('get_available_condition_sources', () => held.filter((c) => c.is_active).map((c) => c.parameter_name));
}

async function storeWithSaved(controllers: CustomParameterController[]) {
  localStorage.setItem(
    MANUAL_CONTROL_STORE_KEY,
    JSON.stringify({ state: { controllers, selectedControllerId: controllers[0]?.id ?? null }, version: 0 }),
  );
  await useManualControlStore.persist.rehydrate();
}

function saved() {
  return JSON.parse(localStorage.getItem(MANUAL_CONTROL_STORE_KEY) ?? 'null');
}

const initial = useManualControlStore.getState();

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  useManualControlStore.getState().cleanupEventListeners();
  useManualControlStore.setState(initial, true);
  vi.useRealTimers();
});

describe('loading at authentication', () => {
  it('hands the saved controllers to an empty back end once, then keeps what it reads back', async () => {
    const a = withoutSettings(controller('a', { current_value: 0.5 }));
    const b = controller('b', { is_active: false, polling_enabled: false });
    await storeWithSaved([a, b]);
    const fake = backend();
    setBridge(fake);

    await useManualControlStore.getState().loadControllers();

    expect(fake.callsOf('restore_controllers_from_frontend')).toEqual([{ controllers: [a, b] }]);
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'get_manual_controllers',
      'restore_controllers_from_frontend',
      'get_manual_controllers',
      'get_condition_status_all',
      'get_available_condition_sources',
    ]);
    const state = useManualControlStore.getState();
    expect(state.controllers).toEqual([{ ...a, conditional_settings: DEFAULT_SETTINGS }, b]);
    expect(state).toMatchObject({ isLoading: false, error: null, availableConditionSources: ['LMSK_a'] });
    expect(saved()).toEqual({ state: { controllers: state.controllers, selectedControllerId: 'a' }, version: 0 });
    expect(console.log).toHaveBeenCalledWith(
      '[ManualControlStore] Backend empty, restoring persisted controllers to backend',
    );
    expect(console.log).toHaveBeenCalledWith('[ManualControlStore] Successfully restored 2 controllers to backend');

    // A later authentication finds them in the back end and restores nothing.
    await useManualControlStore.getState().loadControllers();
    expect(fake.callsOf('restore_controllers_from_frontend')).toHaveLength(1);
  });

  it('with nothing saved and nothing in the back end restores nothing and still loads the conditions', async () => {
    const fake = backend();
    setBridge(fake);
    await useManualControlStore.getState().loadControllers();
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'get_manual_controllers',
      'get_condition_status_all',
      'get_available_condition_sources',
    ]);
    expect(useManualControlStore.getState().controllers).toEqual([]);
  });

  it('merges a filled back end into the saved list by id', async () => {
    const kept = withoutSettings(controller('kept'));
    await storeWithSaved([controller('x', { current_value: 0.1 }), kept, controller('y')]);
    const fake = backend([controller('new'), controller('x', { current_value: 0.9 })]);
    setBridge(fake);

    await useManualControlStore.getState().loadControllers();

    expect(fake.callsOf('restore_controllers_from_frontend')).toEqual([]);
    expect(useManualControlStore.getState().controllers).toEqual([
      controller('x', { current_value: 0.9 }),
      { ...kept, conditional_settings: DEFAULT_SETTINGS },
      controller('y'),
      controller('new'),
    ]);
    expect(saved().state.controllers.map((c: CustomParameterController) => c.id)).toEqual(['x', 'kept', 'y', 'new']);
  });

  it('keeps the saved list and says so when the back end cannot be asked', async () => {
    await storeWithSaved([controller('a')]);
    const fake = new FakeBridge().handle('get_manual_controllers', () => Promise.reject('no back end'));
    setBridge(fake);
    await useManualControlStore.getState().loadControllers();
    expect(useManualControlStore.getState()).toMatchObject({
      controllers: [controller('a')],
      isLoading: false,
      error: 'Backend unavailable, using local data: no back end',
    });
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_manual_controllers']);
  });

  it('keeps the saved list without an error when the restore fails', async () => {
    await storeWithSaved([controller('a')]);
    const fake = backend().handle('restore_controllers_from_frontend', () => Promise.reject('refused'));
    setBridge(fake);
    await useManualControlStore.getState().loadControllers();
    expect(useManualControlStore.getState()).toMatchObject({
      controllers: [controller('a')],
      isLoading: false,
      error: null,
    });
    expect(console.error).toHaveBeenCalledWith('[ManualControlStore] Failed to restore controllers:', 'refused');
  });

  it('empties the condition data that cannot be loaded', async () => {
    useManualControlStore.setState({ conditionStatuses: { a: {} as never }, availableConditionSources: ['A'] });
    setBridge(
      backend()
        .handle('get_condition_status_all', () => Promise.reject('x'))
        .handle('get_available_condition_sources', () => Promise.reject('y')),
    );
    await useManualControlStore.getState().loadControllers();
    expect(useManualControlStore.getState()).toMatchObject({ conditionStatuses: {}, availableConditionSources: [] });
    expect(console.warn).toHaveBeenCalledWith('[ManualControlStore] Failed to load condition statuses:', 'x');
  });

  it('is what the automatic start after authentication awaits', async () => {
    resetServiceRegistry();
    await import('./register');
    const fake = backend();
    setBridge(fake);
    await vtsDependents().manualControl.loadControllers();
    expect(fake.callsOf('get_manual_controllers')).toHaveLength(1);
  });
});

describe('operations', () => {
  beforeEach(() => {
    useManualControlStore.setState({ controllers: [controller('a'), controller('b')], selectedControllerId: 'a' });
  });

  it('change their controller in the store once the back end agreed', async () => {
    setBridge(
      new FakeBridge()
        .handle('update_parameter_controller_value', () => null)
        .handle('toggle_parameter_controller', () => null)
        .handle('update_controller_keyboard_bindings', () => null)
        .handle('update_controller_config', () => null)
        .handle('delete_parameter_controller', () => null),
    );
    const s = useManualControlStore.getState();
    await s.updateControllerValue('a', 0.7);
    await s.toggleController('a', false);
    await s.updateKeyboardBindings('a', 'Ctrl+Up', null, [{ key: 'F1', value: 1 }]);
    await s.updateControllerConfig('a', { control_mode: 'Step', step_size: 0.5, max_value: 9 });
    expect(useManualControlStore.getState().getControllerById('a')).toEqual(
      controller('a', {
        current_value: 0.7,
        is_active: false,
        polling_enabled: false,
        keyboard_bindings: { increase_key: 'Ctrl+Up', decrease_key: null, value_bindings: [{ key: 'F1', value: 1 }] },
        control_mode: 'Step',
        step_size: 0.5,
      }),
    );
    expect(
      useManualControlStore
        .getState()
        .getActiveControllers()
        .map((c) => c.id),
    ).toEqual(['b']);
    await s.deleteController('a');
    expect(useManualControlStore.getState()).toMatchObject({ selectedControllerId: null, isLoading: false });
    expect(useManualControlStore.getState().controllers.map((c) => c.id)).toEqual(['b']);
  });

  it.each([
    {
      name: 'value',
      run: () => useManualControlStore.getState().updateControllerValue('a', 1),
      text: 'Failed to update controller value: boom',
    },
    {
      name: 'toggle',
      run: () => useManualControlStore.getState().toggleController('a', false),
      text: 'Failed to toggle controller: boom',
    },
    {
      name: 'delete',
      run: () => useManualControlStore.getState().deleteController('a'),
      text: 'Failed to delete controller: boom',
    },
    {
      name: 'bindings',
      run: () => useManualControlStore.getState().updateKeyboardBindings('a', null, null, []),
      text: 'Failed to update keyboard bindings: boom',
    },
    {
      name: 'config',
      run: () => useManualControlStore.getState().updateControllerConfig('a', { control_mode: 'Step', step_size: 1 }),
      text: 'Failed to update controller config: boom',
    },
  ])('$name: a refusal is recorded and changes nothing', async ({ run, text }) => {
    const before = useManualControlStore.getState().controllers;
    const refusing = new FakeBridge();
    refusing.invoke = async () => Promise.reject('boom');
    setBridge(refusing);
    await run();
    expect(useManualControlStore.getState()).toMatchObject({ error: text, controllers: before });
  });

  it('passes creation and condition failures on', async () => {
    setBridge(
      new FakeBridge()
        .handle('create_manual_controller', () => Promise.reject('Parameter name must be between 4 and 32 characters'))
        .handle('update_parameter_conditions', () =>
          Promise.reject("Invalid condition source: 'X' - only other custom input parameters are allowed"),
        ),
    );
    const s = useManualControlStore.getState();
    await expect(s.createController('n', 'abc', '', 0, 1, 0)).rejects.toBe(
      'Parameter name must be between 4 and 32 characters',
    );
    expect(useManualControlStore.getState()).toMatchObject({
      isLoading: false,
      error: 'Failed to create controller: Parameter name must be between 4 and 32 characters',
    });
    const settings = { enabled: true, conditions: [createCondition('X')], operator: 'And' as const };
    await expect(s.updateParameterConditions('a', settings)).rejects.toBeTruthy();
    expect(useManualControlStore.getState()).toMatchObject({
      isLoadingConditions: false,
      error:
        "Failed to update parameter conditions: Invalid condition source: 'X' - only other custom input parameters are allowed",
    });
    expect(useManualControlStore.getState().getControllerById('a')?.conditional_settings).toEqual(DEFAULT_SETTINGS);
  });

  it('creates with a step of 1 when none is given and reloads the list', async () => {
    const fake = backend([controller('a')]).handle('create_manual_controller', () => 'new-id');
    setBridge(fake);
    await expect(useManualControlStore.getState().createController('n', 'LMSK_N', 'e', 0, 1, 0)).resolves.toBe(
      'new-id',
    );
    expect(fake.callsOf('create_manual_controller')).toEqual([
      { name: 'n', parameterName: 'LMSK_N', explanation: 'e', minValue: 0, maxValue: 1, defaultValue: 0, stepSize: 1 },
    ]);
    expect(fake.callsOf('get_manual_controllers')).toHaveLength(1);
  });

  it('follows hotkey changes and reads the statuses again 100 ms later', async () => {
    vi.useFakeTimers();
    const fake = backend().handle('get_condition_status_all', () => ({
      a: { enabled: false, satisfied: true, description: 'No conditions', current_value: 0.9 },
    }));
    setBridge(fake);
    await useManualControlStore.getState().setupEventListeners();
    fake.emit('custom_parameter_value_updated', { controller_id: 'a', new_value: 0.9, parameter_name: 'LMSK_a' });
    expect(useManualControlStore.getState().getControllerById('a')?.current_value).toBe(0.9);
    await vi.advanceTimersByTimeAsync(CONDITION_RELOAD_DELAY_MS - 1);
    expect(fake.callsOf('get_condition_status_all')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('get_condition_status_all')).toHaveLength(1);
    expect(useManualControlStore.getState().getConditionStatus('a')?.current_value).toBe(0.9);

    fake.emit('custom_parameter_controller_deleted', 'b');
    expect(useManualControlStore.getState().controllers.map((c) => c.id)).toEqual(['a']);
    fake.emit('controller_state_changed', { controller_id: 'a', is_active: false });
    expect(useManualControlStore.getState().getControllerById('a')).toMatchObject({
      is_active: false,
      polling_enabled: true,
    });

    useManualControlStore.getState().cleanupEventListeners();
    fake.emit('custom_parameter_controller_deleted', 'a');
    expect(useManualControlStore.getState().controllers.map((c) => c.id)).toEqual(['a']);
  });
});

describe('condition helpers', () => {
  it('name the operators and number the problems of each condition', () => {
    expect(
      ['Equal', 'NotEqual', 'GreaterThan', 'GreaterThanOrEqual', 'LessThan', 'LessThanOrEqual'].map((o) =>
        conditionOperatorSymbol(o as never),
      ),
    ).toEqual(['==', '!=', '>', '>=', '<', '<=']);
    expect(['And', 'Or', 'Nor', 'Xor'].map((o) => logicalOperatorLabel(o as never))).toEqual([
      'AND',
      'OR',
      'NOR',
      'XOR',
    ]);
    const fresh = createCondition();
    expect(fresh).toMatchObject({ source: '', operator: 'Equal', value: 0 });
    expect(fresh.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(
      validateConditionalSettings({
        enabled: true,
        conditions: [createCondition('A', 'Equal', 1), createCondition('B', 'Equal', Number.NaN)],
        operator: 'Or',
      }),
    ).toEqual(['Condition 2: Value must be a valid number']);
  });
});
