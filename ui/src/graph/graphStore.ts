// Whether the page holds the back end's graph processor active, and which
// nodes and edges the back end just reported as run. Activation follows the
// VTube Studio connection: it starts the processor, pushes every instance and
// starts the services that feed trigger nodes; deactivation stops them all.
import { errorText } from '../lib/errorText';
import { invoke } from '../platform/bridge';
import { vtsClient } from '../services/registry';
import { createPersistedStore } from '../stores/persisted';
import { registerGraphProcessor, useGraphInstanceStore } from './graphInstanceStore';
import { GraphSyncManager } from './graphSync';
import { useVtsParameterMonitorStore } from './parameterMonitorStore';

export const HIGHLIGHT_MS = 2000;
// After a node's highlight ends, its instance stays marked this much longer,
// so that a run of several nodes reads as one.
export const INSTANCE_SETTLE_MS = 50;
// The back end takes a moment to set its processor up before the first push.
export const ACTIVATION_SETTLE_MS = 50;

type Timer = ReturnType<typeof setTimeout>;

const FOCUS_TRIGGER_TYPES = new Set(['app-focus-trigger', 'windows-focus-trigger']);

export interface GraphState {
  triggeredNodes: string[];
  triggeredEdges: string[];
  triggeredInstances: Set<string>;
  isActive: boolean;
  error: string | null;
  nodeTimeouts: Map<string, Timer>;
  edgeTimeouts: Map<string, Timer>;

  activateGraph(): Promise<void>;
  deactivateGraph(): Promise<void>;
  registerAllKeyboardShortcuts(): Promise<void>;
  syncMultiInstanceGraphToBackend(): Promise<void>;
  getActivationStatus(): Promise<boolean>;
  triggerNode(nodeId: string): void;
  clearTrigger(nodeId: string): void;
  triggerEdge(edgeId: string): void;
  clearEdgeTrigger(edgeId: string): void;
  triggerInstanceNode(instanceId: string, nodeId: string): void;
  isInstanceTriggered(instanceId: string): boolean;
  clearTriggeredInstance(instanceId: string): void;
  setError(error: string | null): void;
}

// No part of this store survives a restart: the item always carries these.
const STORED = { triggeredNodes: [] as string[], triggeredEdges: [] as string[], isActive: false, error: null };

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function vtsConnected(): boolean {
  const client = vtsClient();
  if (!client) throw new Error('VTube Studio client is not available');
  return client.isConnected();
}

function allNodes() {
  return useGraphInstanceStore.getState().instances.flatMap((i) => i.nodes ?? []);
}

export const useGraphStore = createPersistedStore<GraphState, typeof STORED>(
  (set, get) => {
    const withoutTimer = (timers: Map<string, Timer>, id: string) => {
      const next = new Map(timers);
      clearTimeout(next.get(id));
      next.delete(id);
      return next;
    };

    const markNode = (nodeId: string, onCleared?: () => void) => {
      const nodeTimeouts = withoutTimer(get().nodeTimeouts, nodeId);
      const timer = setTimeout(() => {
        get().clearTrigger(nodeId);
        onCleared?.();
      }, HIGHLIGHT_MS);
      nodeTimeouts.set(nodeId, timer);
      set((s) => ({
        nodeTimeouts,
        triggeredNodes: s.triggeredNodes.includes(nodeId) ? s.triggeredNodes : [...s.triggeredNodes, nodeId],
      }));
    };

    return {
      ...STORED,
      triggeredInstances: new Set<string>(),
      nodeTimeouts: new Map(),
      edgeTimeouts: new Map(),

      async activateGraph() {
        try {
          let connected: boolean;
          try {
            connected = vtsConnected();
          } catch (cause) {
            console.error('[Graph] Failed to check VTS connection:', cause);
            throw new Error('Failed to validate VTS connection', { cause });
          }
          if (!connected) {
            console.warn('[Graph]', 'Cannot activate graph processor: VTS is not connected');
            throw new Error('Cannot activate graph processor: VTS is not connected');
          }
          console.log('[Graph] VTS connected - Activating graph processor');
          await invoke('activate_graph', {});
          await wait(ACTIVATION_SETTLE_MS);
          await get().syncMultiInstanceGraphToBackend();
        } catch (reason) {
          console.error('[Graph] Failed to activate graph processor:', reason);
          set({ error: `Failed to activate graph processor: ${errorText(reason)}` });
          return;
        }

        try {
          await invoke('start_graph_keyboard_listener', {});
          console.log('[Graph] Graph keyboard listener started');
          await get().registerAllKeyboardShortcuts();
        } catch (error) {
          console.warn('[Graph] Failed to start keyboard listener:', error);
        }

        const nodes = allNodes();
        // The back end fires and monitors "windows-focus-trigger" nodes; older
        // graphs name the same trigger "app-focus-trigger".
        if (nodes.some((n) => FOCUS_TRIGGER_TYPES.has(n.type))) {
          try {
            await invoke('start_windows_focus_monitoring', {});
            console.log('[Graph] Windows Focus Monitor started for AppFocusTrigger nodes (any instance)');
          } catch (error) {
            console.warn('[Graph] Failed to start Windows Focus Monitor:', error);
          }
        }

        if (nodes.some((n) => n.type === 'vts-parameter-trigger')) {
          try {
            const monitor = useVtsParameterMonitorStore.getState();
            await monitor.initializeEventListener();
            console.log('[Graph] VTS Parameter Monitor event listener initialized');
            if (!useVtsParameterMonitorStore.getState().isMonitoring) {
              await monitor.startGlobalMonitoring();
              console.log('[Graph] VTS Parameter Monitor auto-started for parameter trigger nodes');
            }
            // Only the active instances' parameters are watched.
            for (const instance of useGraphInstanceStore.getState().getActiveInstances()) {
              for (const node of instance.nodes ?? []) {
                const parameterId = node.data?.parameterId;
                if (node.type === 'vts-parameter-trigger' && typeof parameterId === 'string' && parameterId !== '') {
                  await monitor.addParameter(parameterId);
                }
              }
            }
          } catch (error) {
            console.warn('[Graph] Failed to start VTS Parameter Monitor:', error);
          }
        }

        set({ isActive: true, error: null });
        console.log('[Graph] Graph processor activated successfully');
      },

      async deactivateGraph() {
        console.log('[Graph] Deactivating graph processor');
        // Every stop runs, started or not; the back end refuses the ones
        // that had nothing to stop, which is only worth a log line.
        try {
          await invoke('stop_graph_keyboard_listener', {});
          console.log('[Graph] Graph keyboard listener stopped');
        } catch (error) {
          console.warn('[Graph] Failed to stop keyboard listener:', error);
        }
        try {
          await invoke('stop_windows_focus_monitoring', {});
          console.log('[Graph] Windows Focus Monitor stopped');
        } catch (error) {
          console.warn('[Graph] Failed to stop Windows Focus Monitor:', error);
        }
        try {
          await useVtsParameterMonitorStore.getState().stopGlobalMonitoring();
          console.log('[Graph] VTS Parameter Monitor stopped');
        } catch (error) {
          console.warn('[Graph] Failed to stop VTS Parameter Monitor:', error);
        }
        try {
          await invoke('deactivate_graph', {});
          set({ isActive: false, error: null });
          console.log('[Graph] Graph processor deactivated');
        } catch (reason) {
          console.error('[Graph] Failed to deactivate graph processor:', reason);
          set({ error: `Failed to deactivate graph processor: ${errorText(reason)}` });
        }
      },

      async registerAllKeyboardShortcuts() {
        try {
          try {
            await invoke('clear_all_graph_keyboard_shortcuts', {});
            console.log('[GraphStore] Cleared existing keyboard shortcuts');
          } catch (error) {
            console.warn('[GraphStore] Failed to clear existing shortcuts (might not be implemented):', error);
          }
          const seen = new Set<string>();
          let registered = 0;
          for (const instance of useGraphInstanceStore.getState().getActiveInstances()) {
            for (const node of instance.nodes ?? []) {
              const shortcutKey = node.data?.shortcutKey;
              if (node.type !== 'keyboard-trigger' || typeof shortcutKey !== 'string' || shortcutKey === '') continue;
              // Only the same node seen twice is a duplicate; one shortcut
              // on two nodes fires both.
              const key = `${shortcutKey}-${node.id}`;
              if (seen.has(key)) {
                console.log(
                  `[GraphStore] Skipping duplicate shortcut registration: ${shortcutKey} for node ${node.id}`,
                );
                continue;
              }
              seen.add(key);
              const isContinuous = typeof node.data.continuousMode === 'boolean' ? node.data.continuousMode : false;
              try {
                await invoke('register_graph_keyboard_shortcut', {
                  nodeId: node.id,
                  instanceId: instance.id,
                  shortcutKey,
                  isContinuous,
                });
                registered += 1;
                console.log(
                  `[GraphStore] Registered shortcut: ${shortcutKey} for node ${node.id} (continuous: ${isContinuous})`,
                );
              } catch (error) {
                console.error(`[GraphStore] Failed to register shortcut for node ${node.id}:`, error);
              }
            }
          }
          console.log(`[GraphStore] Registered ${registered} keyboard shortcuts (${seen.size} unique)`);
        } catch (error) {
          console.error('[GraphStore] Failed to register keyboard shortcuts:', error);
        }
      },

      async syncMultiInstanceGraphToBackend() {
        try {
          await GraphSyncManager.syncFull(useGraphInstanceStore.getState().instances);
          console.log('[GraphStore] Full sync completed via GraphSyncManager');
        } catch (error) {
          console.error('[GraphStore] Failed to sync multi-instance graph to backend:', error);
          throw error;
        }
      },

      async getActivationStatus() {
        try {
          const active = (await invoke<boolean>('is_graph_active', {})) === true;
          set({ isActive: active });
          return active;
        } catch (error) {
          console.error('[Graph] Failed to get activation status:', error);
          return false;
        }
      },

      triggerNode(nodeId) {
        markNode(nodeId);
      },

      clearTrigger(nodeId) {
        set((s) => ({
          nodeTimeouts: withoutTimer(s.nodeTimeouts, nodeId),
          triggeredNodes: s.triggeredNodes.filter((id) => id !== nodeId),
        }));
      },

      triggerEdge(edgeId) {
        const edgeTimeouts = withoutTimer(get().edgeTimeouts, edgeId);
        edgeTimeouts.set(
          edgeId,
          setTimeout(() => get().clearEdgeTrigger(edgeId), HIGHLIGHT_MS),
        );
        set((s) => ({
          edgeTimeouts,
          triggeredEdges: s.triggeredEdges.includes(edgeId) ? s.triggeredEdges : [...s.triggeredEdges, edgeId],
        }));
      },

      clearEdgeTrigger(edgeId) {
        set((s) => ({
          edgeTimeouts: withoutTimer(s.edgeTimeouts, edgeId),
          triggeredEdges: s.triggeredEdges.filter((id) => id !== edgeId),
        }));
      },

      triggerInstanceNode(instanceId, nodeId) {
        set((s) => ({ triggeredInstances: new Set(s.triggeredInstances).add(instanceId) }));
        markNode(nodeId, () => {
          setTimeout(() => {
            const instance = useGraphInstanceStore.getState().getInstance(instanceId);
            const marked = get().triggeredNodes;
            if (!instance?.nodes?.some((n) => marked.includes(n.id))) get().clearTriggeredInstance(instanceId);
          }, INSTANCE_SETTLE_MS);
        });
      },

      isInstanceTriggered: (instanceId) => get().triggeredInstances.has(instanceId),

      clearTriggeredInstance(instanceId) {
        set((s) => {
          if (!s.triggeredInstances.has(instanceId)) return s;
          const triggeredInstances = new Set(s.triggeredInstances);
          triggeredInstances.delete(instanceId);
          return { triggeredInstances };
        });
      },

      setError: (error) => set({ error }),
    };
  },
  {
    name: 'graph-store',
    partialize: () => ({ ...STORED, triggeredNodes: [], triggeredEdges: [] }),
    merge: (_stored, current) => current,
  },
);

// The instance store's way back to this store, which it does not import.
registerGraphProcessor({
  isActive: () => useGraphStore.getState().isActive,
  activateGraph: () => useGraphStore.getState().activateGraph(),
  deactivateGraph: () => useGraphStore.getState().deactivateGraph(),
  registerAllKeyboardShortcuts: () => useGraphStore.getState().registerAllKeyboardShortcuts(),
  clearTriggeredInstance: (instanceId) => useGraphStore.getState().clearTriggeredInstance(instanceId),
});
