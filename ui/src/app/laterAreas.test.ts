// The areas that load when first needed: whatever needs what they register
// (the connection's start and stop, the effects' clearing, the back end's
// preset actions) loads them and waits for them, nothing else does, and a
// load that fails still lets every sequence run to its end with the areas'
// own "not available" errors.
import { createElement } from 'react';
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VtsGraphIntegration } from '../graph/VtsGraphIntegration';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import {
  laterAreasSettled,
  provideLaterAreas,
  provideVtsDependents,
  registerVtsClient,
  registerVtsRequestHandler,
  resetServiceRegistry,
  type VtsDependents,
} from '../services/registry';
import { VtsSession } from '../vts/session';
import { VtsConnectionSequences } from './vtsConnectionSequences';

type Step = string;

// The dependents of every area, each noting its step.
function recordingDependents(steps: Step[]): Partial<VtsDependents> {
  return {
    loadParameterRelay: async () => ({
      initialize: async () => void steps.push('relay started'),
      cleanup: () => void steps.push('relay stopped'),
      handleVTSResponse: () => undefined,
    }),
    modelControl: {
      initializeModelControlStore: () => void steps.push('model control started'),
      cleanupEventHandlers: () => void steps.push('model control stopped'),
    },
    graph: {
      activateGraph: async () => void steps.push('graph activated'),
      deactivateGraph: async () => void steps.push('graph deactivated'),
    },
    obs: {
      getConnectionSettings: async () => ({ host: '', port: 0, password: null }),
      hasBeenConnected: () => false,
    },
    twitch: {
      isEventSubEnabled: () => true,
      getEventSubCredentials: async () => null,
      eventSubStarted: () => undefined,
      eventSubStopped: () => undefined,
      isSignedInWithToken: async () => false,
    },
    loadParameterSources: async () => {
      const off = { isMonitoring: () => false, startMonitoring: async () => undefined };
      return {
        controllerSettings: {
          isGamepadEnabled: () => false,
          isHardwareEnabled: () => false,
          isTimeEnabled: () => false,
          isAudioEnabled: () => false,
        },
        gamepad: off,
        hardware: off,
        time: off,
        audio: off,
      };
    },
    manualControl: { loadControllers: async () => void steps.push('controllers loaded') },
    effects: { clearEffectsData: () => void steps.push('effects cleared') },
  };
}

// The later areas' load, which the test finishes: `arrive` registers the
// areas' dependents and settles the load, `fail` settles it with nothing.
function heldLoad() {
  let settle!: (ok: boolean) => void;
  const loading = new Promise<void>((resolve, reject) => {
    settle = (ok) => (ok ? resolve() : reject(new Error('chunk missing')));
  });
  loading.catch(() => undefined);
  const held = {
    asked: 0,
    arrive(dependents: Partial<VtsDependents>) {
      provideVtsDependents(dependents);
      settle(true);
    },
    fail: () => settle(false),
  };
  provideLaterAreas(() => {
    held.asked++;
    return loading;
  });
  return held;
}

let logs: string[];
let errors: string[];
let warnings: string[];

beforeEach(() => {
  resetServiceRegistry();
  setBridge(new FakeBridge());
  logs = [];
  errors = [];
  warnings = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => void logs.push(args.join(' ')));
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args.join(' ')));
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args.join(' ')));
});

afterEach(() => {
  resetServiceRegistry();
});

// Lets every pending promise callback run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the connection before the later areas have loaded', () => {
  it('starts the dependents only once they have registered, in their order', async () => {
    const load = heldLoad();
    const steps: Step[] = [];
    await settle();
    expect(load.asked).toBe(0);
    const started = new VtsConnectionSequences().authenticated(new VtsSession(1));
    await settle();
    expect(load.asked).toBe(1);
    expect(laterAreasSettled()).toBe(false);
    expect(steps).toEqual([]);
    expect(logs).not.toContain('[VTS] Initializing dependent services...');

    load.arrive(recordingDependents(steps));
    await started;
    expect(laterAreasSettled()).toBe(true);
    expect(load.asked).toBe(1);
    await vi.waitFor(() => expect(logs).toContain('VTS Service: Auto-activation completed'));
    expect(steps).toEqual(['relay started', 'model control started', 'graph activated', 'controllers loaded']);
    expect(errors).toEqual([]);
  });

  it('runs every step to its end when the areas failed to load', async () => {
    const load = heldLoad();
    const started = new VtsConnectionSequences().authenticated(new VtsSession(1));
    load.fail();
    await started;
    expect(logs).toContain('[VTS] Dependent services initialization complete');
    expect(errors).toEqual(
      expect.arrayContaining([
        '[VTS] VTS parameters failed: Parameter relay is not available',
        '[VTS] Model control store init failed: Model control store is not available',
        '[VTS] Graph activation failed: Graph store is not available',
      ]),
    );
    await vi.waitFor(() =>
      expect(errors).toContain('VTS Service: Error during auto-activation: Parameter source stores is not available'),
    );
  });

  it('stops what the areas registered when the connection ends before they arrived', async () => {
    const load = heldLoad();
    const steps: Step[] = [];
    const sequences = new VtsConnectionSequences();
    const session = new VtsSession(1);
    const started = sequences.authenticated(session);
    session.end();
    const stopped = sequences.stopDependents('lost');
    await settle();
    expect(steps).toEqual([]);

    load.arrive(recordingDependents(steps));
    await Promise.all([started, stopped]);
    expect(steps).toEqual(['graph deactivated', 'relay stopped', 'model control stopped']);
    expect(logs).toContain('[VTS] Connection ended, starting of dependent services stopped');
  });

  it('neither loads the areas nor warns for a socket dropped before anything asked for them', async () => {
    const load = heldLoad();
    new VtsConnectionSequences().socketDropped();
    await settle();
    expect(load.asked).toBe(0);
    expect(warnings).toEqual([]);
  });

  it('clears the effects once their area is there, without a warning', async () => {
    const load = heldLoad();
    const steps: Step[] = [];
    const sequences = new VtsConnectionSequences();
    const started = sequences.authenticated(new VtsSession(1));
    sequences.socketDropped();
    await settle();
    expect(steps).toEqual([]);
    load.arrive(recordingDependents(steps));
    await started;
    expect(steps[0]).toBe('effects cleared');
    expect(warnings).toEqual([]);
  });

  it('clears the effects at once when the areas are there', () => {
    const steps: Step[] = [];
    provideVtsDependents(recordingDependents(steps));
    new VtsConnectionSequences().socketDropped();
    expect(steps).toEqual(['effects cleared']);
  });
});

describe("the back end's preset actions before the later areas have loaded", () => {
  // A bridge the back end's requests come through, and a VTube Studio client that is connected.
  const connectedBridge = () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    registerVtsClient({
      shouldAutoConnect: () => false,
      connect: async () => undefined,
      disconnect: async () => undefined,
      isConnected: () => true,
      currentModelId: () => 'model',
      subscribeConnection: () => () => undefined,
      on: () => () => undefined,
    });
    return bridge;
  };

  it('carries out an action whose area registers with the later areas', async () => {
    const bridge = connectedBridge();
    const load = heldLoad();
    render(createElement(VtsGraphIntegration, { isConnected: true }));
    const applied: unknown[] = [];
    await settle();
    bridge.emit('vts_request', { type: 'trigger_vts_effects_preset', data: { preset_id: 'glow' } });
    await settle();
    expect(applied).toEqual([]);

    registerVtsRequestHandler('trigger_vts_effects_preset', (data) => void applied.push(data.preset_id));
    load.arrive({});
    await vi.waitFor(() => expect(applied).toEqual(['glow']));
    expect(errors).toEqual([]);
  });

  it('reports an action that no area carries out once the areas have settled', async () => {
    const bridge = connectedBridge();
    const load = heldLoad();
    render(createElement(VtsGraphIntegration, { isConnected: true }));
    await settle();
    bridge.emit('vts_request', { type: 'trigger_vts_model_position_preset', data: { preset_id: 'p1' } });
    load.fail();
    await vi.waitFor(() =>
      expect(errors).toContain(
        '[VtsGraphIntegration] Failed to perform VTS request: Error: No handler is registered for trigger_vts_model_position_preset',
      ),
    );
  });
});
