import { describe, expect, it, vi } from 'vitest';
import { Lifecycle, type LifecycleDeps } from './Lifecycle';
import type { VtsClientPort } from '../services/registry';

function fakeVts(overrides: Partial<VtsClientPort> = {}): VtsClientPort {
  return {
    shouldAutoConnect: vi.fn(() => false),
    connect: vi.fn(async () => {}),
    disconnect: vi.fn(async () => {}),
    isConnected: () => false,
    currentModelId: () => '',
    subscribeConnection: () => () => {},
    on: () => () => {},
    ...overrides,
  };
}

function deps(overrides: Partial<LifecycleDeps> = {}, vts: VtsClientPort | null = fakeVts()) {
  const order: string[] = [];
  const d: LifecycleDeps = {
    updateActualTheme: vi.fn(() => {
      order.push('theme');
    }),
    initializeTwitchAuth: vi.fn(() => {
      order.push('twitch');
      return () => {
        order.push('twitch-cleanup');
      };
    }),
    initializeOBSWebSocket: vi.fn(() => {
      order.push('obs');
      return () => {
        order.push('obs-cleanup');
      };
    }),
    vtsClient: () => vts,
    cleanupHotkeyTimers: vi.fn(() => {
      order.push('timers');
    }),
    ...overrides,
  };
  return { d, order };
}

/** Console lines in the order written; errors also on their own. */
function logs() {
  const all: string[] = [];
  const errors: string[] = [];
  vi.spyOn(console, 'log').mockImplementation((first: unknown) => {
    all.push(String(first));
  });
  vi.spyOn(console, 'error').mockImplementation((first: unknown) => {
    all.push(String(first));
    errors.push(String(first));
  });
  return { lines: () => all, errors: () => errors };
}

describe('Lifecycle.init', () => {
  it('runs the steps in order and keeps the clean-ups, Twitch first', async () => {
    const out = logs();
    const { d, order } = deps();
    const lifecycle = new Lifecycle(d);
    await lifecycle.init();
    expect(order).toEqual(['theme', 'twitch', 'obs']);
    expect(lifecycle.cleanupFunctions).toHaveLength(2);
    expect(out.lines()).toEqual([
      '[Lifecycle] Starting app initialization...',
      '[Lifecycle] Theme initialized',
      '[Lifecycle] External services (Twitch, OBS) initialized',
      '[Lifecycle] VTS service ready (auto-connect disabled)',
      '[Lifecycle] App initialization complete',
    ]);
  });

  it('a throwing Twitch initialiser skips OBS but the VTube Studio step still runs', async () => {
    const out = logs();
    const vts = fakeVts({ shouldAutoConnect: vi.fn(() => true) });
    const { d } = deps(
      {
        initializeTwitchAuth: () => {
          throw new Error('twitch broke');
        },
      },
      vts,
    );
    await new Lifecycle(d).init();
    expect(d.initializeOBSWebSocket).not.toHaveBeenCalled();
    expect(out.errors()).toEqual(['[Lifecycle] External services failed:']);
    expect(vts.connect).toHaveBeenCalledWith();
    expect(out.lines()).toContain('[Lifecycle] VTS service auto-connected');
    expect(out.lines().at(-1)).toBe('[Lifecycle] App initialization complete');
  });

  it.each([
    {
      name: 'theme failure',
      overrides: {
        updateActualTheme: () => {
          throw new Error('x');
        },
      },
      vts: fakeVts(),
      error: '[Lifecycle] Theme init failed:',
    },
    {
      name: 'auto-connect throwing',
      overrides: {},
      vts: fakeVts({
        shouldAutoConnect: () => true,
        connect: async () => {
          throw new Error('boom');
        },
      }),
      error: '[Lifecycle] VTS connection failed:',
    },
    {
      name: 'no VTube Studio client yet',
      overrides: {},
      vts: null,
      error: '[Lifecycle] VTS connection failed:',
    },
  ])('$name is logged and the sequence completes', async ({ overrides, vts, error }) => {
    const out = logs();
    const { d } = deps(overrides as Partial<LifecycleDeps>, vts);
    await new Lifecycle(d).init();
    expect(out.errors()).toEqual([error]);
    expect(out.lines().at(-1)).toBe('[Lifecycle] App initialization complete');
  });

  it('does not connect when the client says no auto-connect', async () => {
    logs();
    const vts = fakeVts({ shouldAutoConnect: async () => false });
    await new Lifecycle(deps({}, vts).d).init();
    expect(vts.connect).not.toHaveBeenCalled();
  });
});

describe('Lifecycle.cleanup', () => {
  it('disconnects, stops the timers, runs every clean-up even after a failure, and empties the list', async () => {
    const out = logs();
    const vts = fakeVts();
    const { d, order } = deps({}, vts);
    const lifecycle = new Lifecycle(d);
    await lifecycle.init();
    lifecycle.cleanupFunctions.unshift(() => {
      throw new Error('first fails');
    });
    await lifecycle.cleanup();
    expect(vts.disconnect).toHaveBeenCalled();
    expect(order.slice(3)).toEqual(['timers', 'twitch-cleanup', 'obs-cleanup']);
    expect(out.errors()).toEqual(['[Lifecycle] External service cleanup failed:']);
    expect(lifecycle.cleanupFunctions).toEqual([]);
    expect(out.lines()).toContain('[Lifecycle] VTS service disconnected');
    expect(out.lines()).toContain('[Lifecycle] Hotkey timers cleaned up');
    expect(out.lines().at(-1)).toBe('[Lifecycle] App cleanup complete');
  });

  it('logs failing disconnect and timer steps and goes on', async () => {
    const out = logs();
    const vts = fakeVts({
      disconnect: async () => {
        throw new Error('no');
      },
    });
    const { d } = deps(
      {
        cleanupHotkeyTimers: () => {
          throw new Error('no timers');
        },
      },
      vts,
    );
    await new Lifecycle(d).cleanup();
    expect(out.errors()).toEqual(['[Lifecycle] VTS cleanup failed:', '[Lifecycle] Hotkey timer cleanup failed:']);
    expect(out.lines().at(-1)).toBe('[Lifecycle] App cleanup complete');
  });
});
