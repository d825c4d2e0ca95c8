import { act, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EventEmitter } from '../lib/EventEmitter';
import {
  registerVtsClient,
  registerVtsRequestHandler,
  resetServiceRegistry,
  type VtsClientPort,
} from '../services/registry';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { GraphTriggerHighlighter } from './GraphTriggerHighlighter';
import { useGraphStore } from './graphStore';
import { VtsGraphIntegration } from './VtsGraphIntegration';

function fakeClient(connected: boolean) {
  const events = new EventEmitter();
  const port: VtsClientPort = {
    shouldAutoConnect: () => false,
    connect: async () => {},
    disconnect: async () => {},
    isConnected: () => connected,
    currentModelId: () => '',
    subscribeConnection: () => () => {},
    on: (event, listener) => {
      events.on(event, listener as (...a: unknown[]) => void);
      return () => events.off(event, listener as (...a: unknown[]) => void);
    },
  };
  return { port, events };
}

describe('VTube Studio graph relay', () => {
  afterEach(() => resetServiceRegistry());

  it('forwards client events while connected; an idle graph is only a warning', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge()
      .handle('trigger_vts_hotkey_in_graph', () => {
        throw 'Graph processor not initialized';
      })
      .handle('trigger_vts_model_loaded_in_graph', () => {
        throw 'Failed to lock processor: x';
      });
    setBridge(fake);
    const { port, events } = fakeClient(true);
    registerVtsClient(port);
    const { rerender } = render(<VtsGraphIntegration isConnected={true} />);

    events.emit('hotkeyTriggered', { hotkeyID: 'hk1' });
    events.emit('modelLoaded', { modelLoaded: true, modelName: 'Mika', modelID: 'm1' });
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(fake.callsOf('trigger_vts_hotkey_in_graph')).toEqual([{ hotkeyId: 'hk1' }]);
    expect(fake.callsOf('trigger_vts_model_loaded_in_graph')).toEqual([
      { modelLoaded: true, modelName: 'Mika', modelId: 'm1' },
    ]);
    expect(warn.mock.calls[0]?.[0]).toMatch(/No active graph instances/);
    expect(error.mock.calls[0]?.[0]).toBe('[VtsGraphIntegration] Failed to forward model loaded to backend:');

    rerender(<VtsGraphIntegration isConnected={false} />);
    events.emit('hotkeyTriggered', { hotkeyID: 'hk2' });
    expect(fake.callsOf('trigger_vts_hotkey_in_graph')).toHaveLength(1);
  });

  it('performs a vts_request through the registered handler, and only warns when not connected', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = new FakeBridge();
    setBridge(fake);
    const client = fakeClient(false);
    registerVtsClient(client.port);
    const hotkey = vi.fn();
    registerVtsRequestHandler('trigger_vts_hotkey', hotkey);
    render(<VtsGraphIntegration isConnected={false} />);
    await act(async () => {});

    fake.emit('vts_request', { type: 'trigger_vts_hotkey', data: { hotkey_id: 'h1' } });
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith('[VtsGraphIntegration] Cannot trigger VTS hotkey - not connected to VTS'),
    );
    expect(hotkey).not.toHaveBeenCalled();

    registerVtsClient(fakeClient(true).port);
    fake.emit('vts_request', { type: 'trigger_vts_hotkey', data: { hotkey_id: 'h1' } });
    await waitFor(() => expect(hotkey).toHaveBeenCalledWith({ hotkey_id: 'h1' }));
    fake.emit('vts_request', { type: 'something_else', data: {} });
  });

  it('reports a request type no area has registered', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge();
    setBridge(fake);
    registerVtsClient(fakeClient(true).port);
    render(<VtsGraphIntegration isConnected={true} />);
    await act(async () => {});
    fake.emit('vts_request', { type: 'trigger_vts_model_move', data: { positionX: 0.5 } });
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(String(error.mock.calls[0]?.[1])).toMatch(/No handler is registered for trigger_vts_model_move/);
  });

  it('asks the back end to drop a node’s keyboard shortcut', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const fake = new FakeBridge().handle('unregister_graph_keyboard_shortcut', () => null);
    setBridge(fake);
    render(<VtsGraphIntegration isConnected={false} />);
    await act(async () => {});
    fake.emit('unregister_keyboard_shortcut', { nodeId: 'n1', instanceId: 'i1' });
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith(
        '[VtsGraphIntegration] Successfully cleaned up keyboard shortcut for node:',
        'n1',
      ),
    );
    expect(fake.callsOf('unregister_graph_keyboard_shortcut')).toEqual([{ nodeId: 'n1', instanceId: 'i1' }]);
  });
});

describe('graph trigger highlighter', () => {
  it('marks nodes and edges for two seconds while the graph is active', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.useFakeTimers();
    const fake = new FakeBridge();
    setBridge(fake);
    render(<GraphTriggerHighlighter />);
    fake.emit('graph_node_triggered', { instanceId: 'i', nodeId: 'n' });
    expect(useGraphStore.getState().triggeredNodes).toEqual([]);

    act(() => useGraphStore.setState({ isActive: true }));
    await act(async () => {});
    expect(log).toHaveBeenCalledWith('[Graph] Graph event listeners registered');
    fake.emit('graph_node_triggered', { instanceId: 'i', nodeId: 'n' });
    fake.emit('graph_edge_triggered', { edgeId: 'e' });
    // Nodes are marked by their own id; the instance is marked beside them.
    expect(useGraphStore.getState().triggeredNodes).toEqual(['n']);
    expect(useGraphStore.getState().triggeredInstances).toEqual(new Set(['i']));
    expect(useGraphStore.getState().triggeredEdges).toEqual(['e']);
    expect(log).toHaveBeenCalledWith('[Graph] Backend node triggered:', { instanceId: 'i', nodeId: 'n' });
    expect(log).toHaveBeenCalledWith('[Graph] Backend edge triggered:', { edgeId: 'e' });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(useGraphStore.getState().triggeredNodes).toEqual([]);
    expect(useGraphStore.getState().triggeredEdges).toEqual([]);
    expect(JSON.parse(localStorage.getItem('graph-store')!)).toEqual({
      state: { triggeredNodes: [], triggeredEdges: [], isActive: false, error: null },
      version: 0,
    });

    act(() => useGraphStore.setState({ isActive: false }));
    expect(log).toHaveBeenCalledWith('[Graph] Graph event listeners removed');
    vi.useRealTimers();
  });
});
