// The graph bridge against the fake VTube Studio server: the stored graphs
// reach the back end when VTube Studio accepts the plugin, everything the
// graphs started stops when the connection ends, and hotkeys pass both ways
// between VTube Studio and the graph.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openHarness, startHarness, type Harness } from './fake-vts/browser';
import { FakeVtsServer } from './fake-vts/server';

const GRAPH_COMMANDS = [
  'activate_graph',
  'update_multi_instance_graph',
  'start_graph_keyboard_listener',
  'clear_all_graph_keyboard_shortcuts',
  'register_graph_keyboard_shortcut',
  'start_parameter_monitoring',
  'add_parameter_to_monitor',
  'stop_graph_keyboard_listener',
  'stop_windows_focus_monitoring',
  'stop_parameter_monitoring',
  'deactivate_graph',
  'trigger_vts_hotkey_in_graph',
];

const position = { x: 0, y: 0 };
const STORED_GRAPHS = {
  state: {
    instances: [
      {
        id: 'live',
        name: 'Live',
        lastModified: 1,
        isActive: true,
        nodes: [
          { id: 'k1', type: 'keyboard-trigger', data: { shortcutKey: 'Ctrl+K' }, position },
          { id: 'k2', type: 'keyboard-trigger', data: { shortcutKey: 'F9', continuousMode: true }, position },
          { id: 'h', type: 'vts-hotkey-action', data: { actionHotkeyId: 'wave' }, position },
        ],
        edges: [
          { id: 'e1', source: 'k1', target: 'h', type: 'custom', data: {} },
          { id: 'e2', source: 'k2', target: 'h', sourceHandle: 'k2-out', targetHandle: 'h-in' },
        ],
      },
      {
        id: 'idle',
        name: 'Idle',
        lastModified: 2,
        isActive: false,
        nodes: [
          { id: 'k3', type: 'keyboard-trigger', data: { shortcutKey: 'Ctrl+I' }, position },
          { id: 'p', type: 'vts-parameter-trigger', data: { parameterId: 'MouthOpen' }, position },
        ],
        edges: [],
      },
    ],
    activeInstanceId: null,
  },
  version: 0,
};

let harness: Harness;
let vts: FakeVtsServer;
let page: Page;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});
beforeEach(async () => {
  vts = new FakeVtsServer();
  port = 0;
  page = await openHarness(harness, { 'graph-instance-store': JSON.stringify(STORED_GRAPHS) });
  await page.evaluate((commands) => {
    const w = window as any;
    w.__times = {};
    for (const cmd of commands) {
      w.__h.commandAnswers.set(cmd, () => {
        w.__times[cmd] ??= performance.now();
        return null;
      });
    }
    // The first stops fail as they do when nothing had started them.
    w.__h.commandAnswers.set('stop_graph_keyboard_listener', () => {
      throw 'Keyboard listener not running';
    });
    w.__h.commandAnswers.set('stop_windows_focus_monitoring', () => {
      throw 'Windows focus monitor not initialized';
    });
  }, GRAPH_COMMANDS);
  // A script text, so that the test runner leaves the page's own import alone.
  await page.evaluate("import('/src/graph/register.ts')");
});
afterEach(async () => {
  await page.context().close();
  await vts.stop();
});

const calls = (p: Page): Promise<Array<{ cmd: string; args: any }>> =>
  p.evaluate(
    (commands) => (window as any).__h.invocations.filter((i: any) => commands.includes(i.cmd)),
    GRAPH_COMMANDS,
  );

let port = 0;
async function connect(): Promise<void> {
  port ||= await vts.start();
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
}

const logged = (p: Page, text: string) =>
  p.waitForFunction((t) => (window as any).__h.logs.some((l: any) => l.text.startsWith(t)), text, {
    timeout: 20000,
  });

describe('graph bridge', () => {
  it('activates with the stored graphs after authentication and stops everything on disconnect', async () => {
    await connect();
    await logged(page, '[Graph] Graph processor activated successfully');
    const started = await calls(page);
    expect(started.map((c) => c.cmd)).toEqual([
      'activate_graph',
      'update_multi_instance_graph',
      'start_graph_keyboard_listener',
      'clear_all_graph_keyboard_shortcuts',
      'register_graph_keyboard_shortcut',
      'register_graph_keyboard_shortcut',
      'start_parameter_monitoring',
    ]);
    const times = await page.evaluate(() => (window as any).__times);
    expect(times.update_multi_instance_graph - times.activate_graph).toBeGreaterThanOrEqual(45);

    const pushed = started[1]!.args.multiGraph.instances;
    expect(pushed.map((i: any) => [i.id, i.is_active, i.last_modified])).toEqual([
      ['live', true, 1],
      ['idle', false, 2],
    ]);
    expect(pushed[0].edges).toEqual([
      { id: 'e1', source: 'k1', target: 'h' },
      { id: 'e2', source: 'k2', target: 'h', source_handle: 'k2-out', target_handle: 'h-in' },
    ]);
    expect(pushed[0].nodes[1]).toEqual({
      id: 'k2',
      type: 'keyboard-trigger',
      data: { shortcutKey: 'F9', continuousMode: true },
      position,
    });
    expect(started.filter((c) => c.cmd === 'register_graph_keyboard_shortcut').map((c) => c.args)).toEqual([
      { nodeId: 'k1', instanceId: 'live', shortcutKey: 'Ctrl+K', isContinuous: false },
      { nodeId: 'k2', instanceId: 'live', shortcutKey: 'F9', isContinuous: true },
    ]);
    await page.evaluate(() => (window as any).__h.invocations.splice(0));
    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await logged(page, '[Graph] Graph processor deactivated');
    expect((await calls(page)).map((c) => c.cmd)).toEqual([
      'stop_graph_keyboard_listener',
      'stop_windows_focus_monitoring',
      'stop_parameter_monitoring',
      'deactivate_graph',
    ]);
  });

  it('relays hotkeys both ways, and drops a request while disconnected for good', async () => {
    await connect();
    await logged(page, '[Graph] Graph processor activated successfully');
    await logged(page, '[VtsGraphIntegration] VTS event listeners registered');

    vts.broadcast('HotkeyTriggeredEvent', { hotkeyID: 'hk-wave', hotkeyTriggeredByAPI: false });
    await page.waitForFunction(() =>
      (window as any).__h.invocations.some((i: any) => i.cmd === 'trigger_vts_hotkey_in_graph'),
    );
    expect((await calls(page)).filter((c) => c.cmd === 'trigger_vts_hotkey_in_graph').map((c) => c.args)).toEqual([
      { hotkeyId: 'hk-wave' },
    ]);

    await page.evaluate(() =>
      (window as any).__h.emitBackendEvent('vts_request', { type: 'trigger_vts_hotkey', data: { hotkey_id: 'H' } }),
    );
    await vts.waitFor(() => vts.requests('HotkeyTriggerRequest').length === 1, 20000);
    expect(vts.requests('HotkeyTriggerRequest')[0].data).toEqual({ hotkeyID: 'H' });

    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
    await page.evaluate(() =>
      (window as any).__h.emitBackendEvent('vts_request', { type: 'trigger_vts_hotkey', data: { hotkey_id: 'late' } }),
    );
    await logged(page, '[VtsGraphIntegration] Cannot trigger VTS hotkey - not connected to VTS');
    await connect();
    await logged(page, '[VtsGraphIntegration] VTS event listeners registered');
    await page.waitForTimeout(500);
    expect(vts.requests('HotkeyTriggerRequest').map((r: any) => r.data.hotkeyID)).toEqual(['H']);
  });
});
