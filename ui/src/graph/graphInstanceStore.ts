// The page's graph instances, kept in local storage. Edits of an instance are
// pushed to the back end; edits that change what should run (de)activate the
// graph processor through the graph store. The selection for editing is
// never stored.
import { vtsClient } from '../services/registry';
import { createPersistedStore } from '../stores/persisted';
import { GraphSyncManager } from './graphSync';
import { useVtsParameterMonitorStore } from './parameterMonitorStore';
import type { GraphEdgeRecord, GraphInstance, GraphNodeRecord } from './types';

const TAG = '[GraphInstanceStore]';

/**
 * What the instance store asks of the graph store. The graph store reads the
 * instances, so it imports this store and hands these over when it is
 * created; this store never imports it back.
 */
export interface GraphProcessorPort {
  isActive(): boolean;
  activateGraph(): Promise<void>;
  deactivateGraph(): Promise<void>;
  registerAllKeyboardShortcuts(): Promise<void>;
  clearTriggeredInstance(instanceId: string): void;
}

let graphProcessor: GraphProcessorPort | null = null;

export function registerGraphProcessor(port: GraphProcessorPort): void {
  graphProcessor = port;
}

function graph(): GraphProcessorPort {
  if (!graphProcessor) throw new Error('The graph store is not loaded');
  return graphProcessor;
}

export interface GraphInstanceState {
  instances: GraphInstance[];
  activeInstanceId: string | null;

  createInstance(name: string): GraphInstance;
  renameInstance(id: string, name: string): void;
  deleteInstance(id: string): Promise<void>;
  setActiveInstance(id: string): void;
  clearActiveInstance(): void;
  getActiveInstance(): GraphInstance | null;
  updateInstanceNodes(id: string, nodes: GraphNodeRecord[]): Promise<void>;
  updateInstanceEdges(id: string, edges: GraphEdgeRecord[]): Promise<void>;
  updateInstanceGraph(id: string, nodes: GraphNodeRecord[], edges: GraphEdgeRecord[]): Promise<void>;
  toggleInstanceActive(id: string): Promise<void>;
  setInstanceActive(id: string, isActive: boolean): Promise<void>;
  getActiveInstances(): GraphInstance[];
  getInstance(id: string): GraphInstance | undefined;
  updateLastModified(id: string): void;
  importInstanceFromJson(text: string): Promise<GraphInstance>;
}

interface Stored {
  instances: GraphInstance[];
  activeInstanceId: null;
}

type Edit = 'node' | 'edge' | 'graph';

const EDIT_LOGS: Record<Edit, { activating: string; synced: string; shortcuts: string; failed: string }> = {
  node: {
    activating: `${TAG} Auto-activating graph processor before node sync`,
    synced: `${TAG} Backend sync completed for node update`,
    shortcuts: `${TAG} Re-registered keyboard shortcuts after node update`,
    failed: `${TAG} Failed to sync instance nodes:`,
  },
  edge: {
    activating: `${TAG} Auto-activating graph processor before edge sync`,
    synced: `${TAG} Backend sync completed for edge update`,
    shortcuts: `${TAG} Re-registered keyboard shortcuts after edge update`,
    failed: `${TAG} Failed to sync instance edges:`,
  },
  graph: {
    activating: `${TAG} Auto-activating graph processor before full graph sync`,
    synced: `${TAG} Backend sync completed for graph update`,
    shortcuts: `${TAG} Re-registered keyboard shortcuts after graph update`,
    failed: `${TAG} Failed to sync instance graph:`,
  },
};

async function reRegisterShortcuts(done: string): Promise<void> {
  try {
    await graph().registerAllKeyboardShortcuts();
    console.log(done);
  } catch (error) {
    console.error(`${TAG} Failed to re-register keyboard shortcuts:`, error);
  }
}

async function watchNewParameters(nodes: GraphNodeRecord[]): Promise<void> {
  const triggers = nodes.filter((n) => n.type === 'vts-parameter-trigger');
  if (triggers.length === 0) return;
  try {
    const monitor = useVtsParameterMonitorStore.getState();
    if (!monitor.isMonitoring) {
      await monitor.startGlobalMonitoring();
      console.log(`${TAG} Auto-started VTS Parameter Monitor for new parameter trigger nodes`);
    }
    for (const node of triggers) {
      const parameterId = node.data?.parameterId;
      if (typeof parameterId === 'string' && parameterId !== '') await monitor.addParameter(parameterId);
    }
  } catch (error) {
    console.error(`${TAG} Failed to start VTS Parameter Monitor:`, error);
  }
}

export const useGraphInstanceStore = createPersistedStore<GraphInstanceState, Stored>(
  (set, get) => {
    const patch = (id: string, change: (instance: GraphInstance) => GraphInstance) =>
      set((s) => ({ instances: s.instances.map((i) => (i.id === id ? change(i) : i)) }));

    // The shared course of the three edit operations: store, activate if the
    // edited instance should run, push, then re-register what it feeds.
    async function edit(
      kind: Edit,
      id: string,
      change: Partial<GraphInstance>,
      sync: (before: GraphInstance) => Promise<void>,
      newNodes: GraphNodeRecord[] | null,
    ): Promise<void> {
      const before = get().getInstance(id);
      patch(id, (i) => ({ ...i, ...change, lastModified: Date.now() }));
      // An unknown id sends nothing: the back end would otherwise create a
      // ghost instance that the page cannot see or remove.
      if (!before) return;
      const logs = EDIT_LOGS[kind];
      try {
        if (before.isActive && !graph().isActive()) {
          console.log(logs.activating);
          await graph().activateGraph();
        }
        await sync(before);
        console.log(logs.synced);
        if (before.isActive && graph().isActive()) {
          await reRegisterShortcuts(logs.shortcuts);
          if (newNodes) await watchNewParameters(newNodes);
        }
      } catch (error) {
        console.error(logs.failed, error);
        throw error;
      }
    }

    return {
      instances: [],
      activeInstanceId: null,

      createInstance(name) {
        const instance: GraphInstance = {
          id: crypto.randomUUID(),
          name,
          lastModified: Date.now(),
          isActive: true,
          nodes: [],
          edges: [],
        };
        set((s) => ({ instances: [...s.instances, instance] }));
        console.log(`${TAG} Created new instance:`, name);
        return instance;
      },

      renameInstance(id, name) {
        patch(id, (i) => ({ ...i, name, lastModified: Date.now() }));
        console.log(`${TAG} Renamed instance:`, id, 'to', name);
      },

      async deleteInstance(id) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot delete instance - not found:`, id);
          return;
        }
        const wasActive = instance.isActive;
        set((s) => ({
          instances: s.instances.filter((i) => i.id !== id),
          activeInstanceId: s.activeInstanceId === id ? null : s.activeInstanceId,
        }));
        if ((instance.nodes ?? []).length > 0 && wasActive && graph().isActive()) {
          await reRegisterShortcuts(`${TAG} Re-registered keyboard shortcuts after instance deletion`);
        }
        console.log(`${TAG} Deleted instance:`, instance.name);
        try {
          graph().clearTriggeredInstance(id);
          if (!wasActive) return;
          const remaining = get().getActiveInstances().length;
          console.log(`${TAG} After delete - Active instances:`, remaining, 'Graph should be active:', remaining > 0);
          if (remaining === 0 && graph().isActive()) {
            console.log(`${TAG} Auto-deactivating graph processor after instance deletion`);
            await graph().deactivateGraph();
          } else if (remaining > 0) {
            await GraphSyncManager.syncFull(get().instances);
          }
        } catch (error) {
          console.error(`${TAG} Error during post-deletion cleanup:`, error);
        }
      },

      setActiveInstance(id) {
        if (get().activeInstanceId === id) return;
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot set active instance - not found:`, id);
          if (get().activeInstanceId !== null) {
            set({ activeInstanceId: null });
            console.log(`${TAG} Cleared active instance due to invalid ID`);
          }
          return;
        }
        set({ activeInstanceId: id });
        console.log(`${TAG} Set active instance:`, instance.name);
      },

      clearActiveInstance() {
        set({ activeInstanceId: null });
        console.log(`${TAG} Cleared active instance`);
      },

      getActiveInstance() {
        const id = get().activeInstanceId;
        if (id === null) return null;
        const instance = get().getInstance(id);
        if (!instance) {
          console.log(`${TAG} Active instance no longer exists, clearing:`, id);
          set({ activeInstanceId: null });
          return null;
        }
        return instance;
      },

      updateInstanceNodes: (id, nodes) =>
        edit('node', id, { nodes }, () => GraphSyncManager.syncInstanceNodes(id, nodes), nodes),

      updateInstanceEdges: (id, edges) =>
        edit('edge', id, { edges }, () => GraphSyncManager.syncInstanceEdges(id, edges), null),

      updateInstanceGraph: (id, nodes, edges) =>
        edit(
          'graph',
          id,
          { nodes, edges },
          (before) => GraphSyncManager.syncInstance(id, { ...before, nodes, edges, lastModified: Date.now() }),
          null,
        ),

      async toggleInstanceActive(id) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot toggle instance - not found:`, id);
          return;
        }
        try {
          await get().setInstanceActive(id, !instance.isActive);
        } catch (error) {
          console.error(`${TAG} Error toggling instance active state:`, error);
        }
      },

      async setInstanceActive(id, isActive) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot set instance active - not found:`, id);
          return;
        }
        patch(id, (i) => ({ ...i, isActive }));
        console.log(`${TAG} Set instance active state:`, instance.name, isActive);
        try {
          await GraphSyncManager.syncInstanceActivation(id, isActive);
        } catch (error) {
          console.error(`${TAG} Failed to sync instance activation:`, error);
        }
        try {
          if (!vtsClient()?.isConnected()) {
            console.log(`${TAG} VTS not connected - graph processor will activate when VTS connects`);
            return;
          }
          const active = get().getActiveInstances();
          const shouldBeActive = active.some((i) => (i.nodes ?? []).length > 0);
          console.log(
            `${TAG} VTS connected - Active instances:`,
            active.length,
            'Has executable nodes:',
            shouldBeActive,
            'Graph should be active:',
            shouldBeActive,
          );
          const processor = graph();
          const graphActive = processor.isActive();
          if (shouldBeActive && !graphActive) {
            console.log(`${TAG} Auto-activating graph processor (VTS connected)`);
            await processor.activateGraph();
          } else if (!shouldBeActive && graphActive) {
            console.log(`${TAG} Auto-deactivating graph processor`);
            await processor.deactivateGraph();
          }
        } catch (error) {
          console.error(`${TAG} Error managing graph processor:`, error);
        }
      },

      getActiveInstances: () => get().instances.filter((i) => i.isActive),
      getInstance: (id) => get().instances.find((i) => i.id === id),
      updateLastModified: (id) => patch(id, (i) => ({ ...i, lastModified: Date.now() })),

      async importInstanceFromJson(text) {
        try {
          // The importer is its own chunk: nothing needs it until a file is imported.
          const { importInstance } = await import('./graphImport');
          const imported = importInstance(text);
          const taken = new Set(get().instances.map((i) => i.name));
          let name = imported.name;
          for (let n = 1; taken.has(name); n += 1) name = `${imported.name} (${n})`;
          const instance = { ...imported, name };
          set((s) => ({ instances: [...s.instances, instance] }));
          console.log(`${TAG} Imported instance:`, name);
          return instance;
        } catch (error) {
          console.error(`${TAG} Failed to import instance:`, error);
          throw error;
        }
      },
    };
  },
  {
    name: 'graph-instance-store',
    partialize: (s) => ({ instances: s.instances, activeInstanceId: null }),
    // A stored list that is not an array would break every operation; it reads as none.
    merge: (stored, current) => ({
      ...current,
      instances: Array.isArray(stored.instances) ? stored.instances : current.instances,
      activeInstanceId: null,
    }),
  },
);
