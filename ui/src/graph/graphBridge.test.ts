import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { registerVtsClient, resetServiceRegistry, type VtsClientPort } from '../services/registry';
import { useGraphInstanceStore } from './graphInstanceStore';
import { useGraphStore } from './graphStore';
import { transformEdgeToBackendFormat, transformInstanceToBackendFormat } from './graphSync';
import { idleMonitorState, useVtsParameterMonitorStore } from './parameterMonitorStore';
import type { GraphInstance, GraphNodeRecord } from './types';

function client(connected: boolean): VtsClientPort {
  return {
    shouldAutoConnect: () => false,
    connect: async () => {},
    disconnect: async () => {},
    isConnected: () => connected,
    currentModelId: () => '',
    subscribeConnection: () => () => {},
    on: () => () => {},
  };
}

const node = (id: string, type: string, data: Record<string, unknown> = {}): GraphNodeRecord => ({
  id,
  type,
  data,
  position: { x: 0, y: 0 },
});

const instance = (id: string, isActive: boolean, nodes: GraphNodeRecord[]): GraphInstance => ({
  id,
  name: id,
  lastModified: 1,
  isActive,
  nodes,
  edges: [],
});

// Every command the bridge uses answers null unless a test says otherwise.
const COMMANDS = [
  'activate_graph',
  'deactivate_graph',
  'update_multi_instance_graph',
  'update_instance_nodes',
  'update_instance_edges',
  'update_instance_activation',
  'update_single_instance',
  'start_graph_keyboard_listener',
  'stop_graph_keyboard_listener',
  'clear_all_graph_keyboard_shortcuts',
  'register_graph_keyboard_shortcut',
  'start_windows_focus_monitoring',
  'stop_windows_focus_monitoring',
  'start_parameter_monitoring',
  'stop_parameter_monitoring',
  'add_parameter_to_monitor',
  'remove_parameter_from_monitor',
  'get_current_parameter_value',
  'is_graph_active',
];

function bridge(): FakeBridge {
  const fake = new FakeBridge();
  for (const cmd of COMMANDS) fake.handle(cmd, () => null);
  setBridge(fake);
  return fake;
}

const names = (fake: FakeBridge) => fake.calls.map((c) => c.cmd);

function resetStores() {
  useGraphStore.setState({
    isActive: false,
    error: null,
    triggeredNodes: [],
    triggeredEdges: [],
    triggeredInstances: new Set(),
    nodeTimeouts: new Map(),
    edgeTimeouts: new Map(),
  });
  useGraphInstanceStore.setState({ instances: [], activeInstanceId: null });
  useVtsParameterMonitorStore.getState().eventUnlisten?.();
  useVtsParameterMonitorStore.setState(idleMonitorState());
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetStores();
});
afterEach(() => {
  vi.useRealTimers();
  resetServiceRegistry();
});

describe('back-end form of the graphs', () => {
  it.each([
    [
      'both handles',
      { sourceHandle: 'a-out', targetHandle: 'b-in' },
      { source_handle: 'a-out', target_handle: 'b-in' },
    ],
    ['no handles', {}, {}],
    ['a null handle', { sourceHandle: null, targetHandle: 'b-in' }, { target_handle: 'b-in' }],
  ])('an edge with %s', (_name, handles, expected) => {
    const edge = { id: 'e', source: 'a', target: 'b', type: 'custom', data: { x: 1 }, ...handles };
    expect(transformEdgeToBackendFormat(edge)).toEqual({ id: 'e', source: 'a', target: 'b', ...expected });
  });

  it('renames the instance keys, keeps node data in camelCase and drops other node keys', () => {
    const record = {
      ...instance('i', true, [{ ...node('n', 'delay', { delayMs: 5 }), selected: true }]),
      edges: undefined as never,
    };
    expect(transformInstanceToBackendFormat(record)).toEqual({
      id: 'i',
      name: 'i',
      last_modified: 1,
      is_active: true,
      nodes: [{ id: 'n', type: 'delay', data: { delayMs: 5 }, position: { x: 0, y: 0 } }],
      edges: [],
    });
  });
});

describe('graph activation', () => {
  it('starts the processor, pushes after the settle wait, then registers the shortcuts of active instances', async () => {
    const fake = bridge();
    registerVtsClient(client(true));
    useGraphInstanceStore.setState({
      instances: [
        instance('on', true, [
          node('k1', 'keyboard-trigger', { shortcutKey: 'Ctrl+A' }),
          node('k2', 'keyboard-trigger', { shortcutKey: 'Ctrl+A', continuousMode: true }),
          node('k3', 'keyboard-trigger', {}),
        ]),
        instance('off', false, [node('k4', 'keyboard-trigger', { shortcutKey: 'B' })]),
      ],
    });
    const times: Record<string, number> = {};
    fake.handle('activate_graph', () => void (times.activate = performance.now()));
    fake.handle('update_multi_instance_graph', () => void (times.push = performance.now()));

    await useGraphStore.getState().activateGraph();

    expect(names(fake)).toEqual([
      'activate_graph',
      'update_multi_instance_graph',
      'start_graph_keyboard_listener',
      'clear_all_graph_keyboard_shortcuts',
      'register_graph_keyboard_shortcut',
      'register_graph_keyboard_shortcut',
    ]);
    expect(times.push! - times.activate!).toBeGreaterThanOrEqual(45);
    expect(fake.callsOf('register_graph_keyboard_shortcut')).toEqual([
      { nodeId: 'k1', instanceId: 'on', shortcutKey: 'Ctrl+A', isContinuous: false },
      { nodeId: 'k2', instanceId: 'on', shortcutKey: 'Ctrl+A', isContinuous: true },
    ]);
    const pushed = fake.callsOf('update_multi_instance_graph')[0] as { multiGraph: { instances: unknown[] } };
    expect(pushed.multiGraph.instances).toHaveLength(2);
    expect(useGraphStore.getState()).toMatchObject({ isActive: true, error: null });
  });

  it.each([
    [
      'VTube Studio is not connected',
      () => registerVtsClient(client(false)),
      'Cannot activate graph processor: VTS is not connected',
    ],
    ['no client has registered', () => {}, 'Failed to validate VTS connection'],
  ])('sends nothing when %s', async (_name, setup, reason) => {
    const fake = bridge();
    setup();
    await useGraphStore.getState().activateGraph();
    expect(fake.calls).toEqual([]);
    expect(useGraphStore.getState()).toMatchObject({
      isActive: false,
      error: `Failed to activate graph processor: ${reason}`,
    });
  });

  it('fails as a whole when the push is refused, and only warns for a refused keyboard listener', async () => {
    const fake = bridge().handle('start_graph_keyboard_listener', () => {
      throw 'Keyboard listener failed';
    });
    registerVtsClient(client(true));
    await useGraphStore.getState().activateGraph();
    expect(useGraphStore.getState().isActive).toBe(true);

    useGraphStore.setState({ isActive: false });
    fake.handle('update_multi_instance_graph', () => {
      throw 'Failed to lock processor';
    });
    await useGraphStore.getState().activateGraph();
    expect(useGraphStore.getState()).toMatchObject({
      isActive: false,
      error: 'Failed to activate graph processor: Failed to lock processor',
    });
  });

  it.each([
    ['app-focus-trigger', true],
    ['windows-focus-trigger', true],
    ['manual-trigger', false],
  ])('a %s node in an inactive instance starting focus monitoring: %s', async (type, starts) => {
    const fake = bridge();
    registerVtsClient(client(true));
    useGraphInstanceStore.setState({ instances: [instance('off', false, [node('f', type)])] });
    await useGraphStore.getState().activateGraph();
    expect(names(fake).includes('start_windows_focus_monitoring')).toBe(starts);
  });

  it('starts parameter monitoring for a trigger in any instance but adds only the active ones’ parameters', async () => {
    const fake = bridge();
    registerVtsClient(client(true));
    useGraphInstanceStore.setState({
      instances: [
        instance('off', false, [node('p1', 'vts-parameter-trigger', { parameterId: 'FaceAngleX' })]),
        instance('on', true, [
          node('p2', 'vts-parameter-trigger', { parameterId: '' }),
          node('f', 'app-focus-trigger'),
        ]),
      ],
    });
    await useGraphStore.getState().activateGraph();
    expect(names(fake)).toContain('start_windows_focus_monitoring');
    expect(names(fake)).toContain('start_parameter_monitoring');
    expect(fake.callsOf('add_parameter_to_monitor')).toEqual([]);

    useGraphStore.setState({ isActive: false });
    useGraphInstanceStore.setState((s) => ({ instances: s.instances.map((i) => ({ ...i, isActive: true })) }));
    await useGraphStore.getState().activateGraph();
    expect(fake.callsOf('add_parameter_to_monitor')).toEqual([{ parameterName: 'FaceAngleX' }]);
  });

  it('deactivates in order even when the first stops are refused', async () => {
    const fake = bridge();
    const refuse = (text: string) => () => {
      throw text;
    };
    fake.handle('stop_graph_keyboard_listener', refuse('Keyboard listener not running'));
    fake.handle('stop_windows_focus_monitoring', refuse('Windows focus monitor not initialized'));
    fake.handle('stop_parameter_monitoring', refuse('Parameter monitor not running'));
    useGraphStore.setState({ isActive: true });
    await useGraphStore.getState().deactivateGraph();
    expect(names(fake)).toEqual([
      'stop_graph_keyboard_listener',
      'stop_windows_focus_monitoring',
      'stop_parameter_monitoring',
      'deactivate_graph',
    ]);
    expect(useGraphStore.getState().isActive).toBe(false);

    useGraphStore.setState({ isActive: true });
    fake.handle('deactivate_graph', refuse('Graph processor not initialized'));
    await useGraphStore.getState().deactivateGraph();
    expect(useGraphStore.getState()).toMatchObject({
      isActive: true,
      error: 'Failed to deactivate graph processor: Graph processor not initialized',
    });
  });

  it('reads the back end’s activation flag; a failure reads as inactive', async () => {
    const fake = bridge().handle('is_graph_active', () => true);
    expect(await useGraphStore.getState().getActivationStatus()).toBe(true);
    expect(useGraphStore.getState().isActive).toBe(true);
    fake.handle('is_graph_active', () => {
      throw 'boom';
    });
    expect(await useGraphStore.getState().getActivationStatus()).toBe(false);
  });
});

describe('highlights', () => {
  it('keeps a node triggered again until 2000 ms after its latest trigger, its instance 50 ms longer', async () => {
    vi.useFakeTimers();
    useGraphInstanceStore.setState({ instances: [instance('i', true, [node('a', 'delay'), node('b', 'delay')])] });
    const graph = () => useGraphStore.getState();

    graph().triggerInstanceNode('i', 'a');
    await vi.advanceTimersByTimeAsync(1500);
    graph().triggerInstanceNode('i', 'a');
    expect(graph().triggeredNodes).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(graph().triggeredNodes).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(graph().triggeredNodes).toEqual([]);
    expect(graph().isInstanceTriggered('i')).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(graph().isInstanceTriggered('i')).toBe(false);
    expect(graph().nodeTimeouts.size).toBe(0);
  });

  it('keeps the instance while another of its nodes is still marked', async () => {
    vi.useFakeTimers();
    useGraphInstanceStore.setState({ instances: [instance('i', true, [node('a', 'delay'), node('b', 'delay')])] });
    const graph = () => useGraphStore.getState();
    graph().triggerInstanceNode('i', 'a');
    await vi.advanceTimersByTimeAsync(1000);
    graph().triggerInstanceNode('i', 'b');
    await vi.advanceTimersByTimeAsync(1050);
    expect(graph().triggeredNodes).toEqual(['b']);
    expect(graph().isInstanceTriggered('i')).toBe(true);
    await vi.advanceTimersByTimeAsync(1050);
    expect(graph().isInstanceTriggered('i')).toBe(false);
  });

  it('re-arms an edge the same way and never stores a highlight', async () => {
    vi.useFakeTimers();
    const graph = () => useGraphStore.getState();
    graph().triggerEdge('e');
    await vi.advanceTimersByTimeAsync(1500);
    graph().triggerEdge('e');
    await vi.advanceTimersByTimeAsync(1999);
    expect(graph().triggeredEdges).toEqual(['e']);
    await vi.advanceTimersByTimeAsync(1);
    expect(graph().triggeredEdges).toEqual([]);
    graph().triggerNode('n');
    expect(JSON.parse(localStorage.getItem('graph-store')!)).toEqual({
      state: { triggeredNodes: [], triggeredEdges: [], isActive: false, error: null },
      version: 0,
    });
  });
});

describe('instance edits', () => {
  it('sends nothing for an unknown instance id', async () => {
    const fake = bridge();
    await useGraphInstanceStore.getState().updateInstanceNodes('ghost', [node('n', 'delay')]);
    await useGraphInstanceStore.getState().updateInstanceEdges('ghost', []);
    await useGraphInstanceStore.getState().updateInstanceGraph('ghost', [], []);
    expect(fake.calls).toEqual([]);
    expect(useGraphInstanceStore.getState().instances).toEqual([]);
  });

  it('activates before syncing the nodes of an active instance, then watches its new parameters', async () => {
    const fake = bridge();
    registerVtsClient(client(true));
    useGraphInstanceStore.setState({ instances: [instance('i', true, [])] });
    const nodes = [node('p', 'vts-parameter-trigger', { parameterId: 'MouthOpen' })];
    await useGraphInstanceStore.getState().updateInstanceNodes('i', nodes);
    const sequence = names(fake);
    expect(sequence.indexOf('activate_graph')).toBeLessThan(sequence.indexOf('update_instance_nodes'));
    expect(fake.callsOf('update_instance_nodes')).toEqual([
      {
        instanceId: 'i',
        nodes: [
          { id: 'p', type: 'vts-parameter-trigger', data: { parameterId: 'MouthOpen' }, position: { x: 0, y: 0 } },
        ],
      },
    ]);
    expect(fake.callsOf('add_parameter_to_monitor')).toEqual([{ parameterName: 'MouthOpen' }]);
    expect(useGraphInstanceStore.getState().getInstance('i')!.nodes).toEqual(nodes);
  });

  it('rethrows a refused node sync after storing the nodes', async () => {
    bridge().handle('update_instance_nodes', () => {
      throw 'Instance not found';
    });
    useGraphInstanceStore.setState({ instances: [instance('i', false, [])] });
    await expect(useGraphInstanceStore.getState().updateInstanceNodes('i', [node('n', 'delay')])).rejects.toBe(
      'Instance not found',
    );
    expect(useGraphInstanceStore.getState().getInstance('i')!.nodes).toHaveLength(1);
  });

  it.each([
    ['activating an instance with nodes starts the graph', false, true, [node('n', 'delay')], 'activate_graph'],
    ['deactivating the last active instance stops it', true, false, [node('n', 'delay')], 'deactivate_graph'],
    ['activating an empty instance leaves it idle', false, true, [], null],
  ])('%s', async (_name, graphActive, active, nodes, expected) => {
    const fake = bridge();
    registerVtsClient(client(true));
    useGraphStore.setState({ isActive: graphActive });
    useGraphInstanceStore.setState({ instances: [instance('i', !active, nodes)] });
    await useGraphInstanceStore.getState().setInstanceActive('i', active);
    expect(fake.callsOf('update_instance_activation')).toEqual([{ instanceId: 'i', isActive: active }]);
    const lifecycle = names(fake).filter((n) => n === 'activate_graph' || n === 'deactivate_graph');
    expect(lifecycle).toEqual(expected ? [expected] : []);
  });

  it('without VTube Studio only syncs the flag', async () => {
    const fake = bridge();
    registerVtsClient(client(false));
    useGraphInstanceStore.setState({ instances: [instance('i', false, [node('n', 'delay')])] });
    await useGraphInstanceStore.getState().toggleInstanceActive('i');
    expect(names(fake)).toEqual(['update_instance_activation']);
    expect(useGraphInstanceStore.getState().getInstance('i')!.isActive).toBe(true);
  });

  it.each([
    ['the last active instance deactivates the graph', [instance('a', true, [node('n', 'delay')])], 'deactivate_graph'],
    [
      'one of two active instances pushes the rest',
      [instance('a', true, [node('n', 'delay')]), instance('b', true, [])],
      'update_multi_instance_graph',
    ],
  ])('deleting %s', async (_name, instances, expected) => {
    const fake = bridge();
    useGraphStore.setState({ isActive: true });
    useGraphInstanceStore.setState({ instances, activeInstanceId: 'a' });
    await useGraphInstanceStore.getState().deleteInstance('a');
    expect(names(fake)).toContain(expected);
    expect(useGraphInstanceStore.getState().activeInstanceId).toBeNull();
    expect(useGraphInstanceStore.getState().getInstance('a')).toBeUndefined();
  });

  it('stores the instances but never the selection', () => {
    const created = useGraphInstanceStore.getState().createInstance('Scene');
    useGraphInstanceStore.getState().setActiveInstance(created.id);
    expect(useGraphInstanceStore.getState().activeInstanceId).toBe(created.id);
    const stored = JSON.parse(localStorage.getItem('graph-instance-store')!);
    expect(stored.version).toBe(0);
    expect(stored.state.activeInstanceId).toBeNull();
    expect(stored.state.instances[0]).toMatchObject({ id: created.id, name: 'Scene', isActive: true });
    expect(created.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
