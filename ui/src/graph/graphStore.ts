import { createPersistedStore } from '../stores/persisted';

export interface GraphState {
  /** Node ids ("instanceId:nodeId") and edge ids marked as just triggered. */
  triggeredNodes: string[];
  triggeredEdges: string[];
  isActive: boolean;
  error: string | null;
  markNodeTriggered(instanceId: string, nodeId: string): void;
  clearNodeTriggered(instanceId: string, nodeId: string): void;
  markEdgeTriggered(edgeId: string): void;
  clearEdgeTriggered(edgeId: string): void;
}

export function nodeMark(instanceId: string, nodeId: string): string {
  return `${instanceId}:${nodeId}`;
}

// Only the shape is persisted: a restart never resumes highlighted nodes or an
// active graph, so the item always carries the empty values.
const EMPTY = { triggeredNodes: [] as string[], triggeredEdges: [] as string[], isActive: false, error: null };

export const useGraphStore = createPersistedStore<GraphState, typeof EMPTY>(
  (set) => ({
    ...EMPTY,
    markNodeTriggered(instanceId, nodeId) {
      const mark = nodeMark(instanceId, nodeId);
      set((s) => (s.triggeredNodes.includes(mark) ? s : { triggeredNodes: [...s.triggeredNodes, mark] }));
    },
    clearNodeTriggered(instanceId, nodeId) {
      const mark = nodeMark(instanceId, nodeId);
      set((s) => ({ triggeredNodes: s.triggeredNodes.filter((m) => m !== mark) }));
    },
    markEdgeTriggered(edgeId) {
      set((s) => (s.triggeredEdges.includes(edgeId) ? s : { triggeredEdges: [...s.triggeredEdges, edgeId] }));
    },
    clearEdgeTriggered(edgeId) {
      set((s) => ({ triggeredEdges: s.triggeredEdges.filter((e) => e !== edgeId) }));
    },
  }),
  {
    name: 'graph-store',
    partialize: () => ({ ...EMPTY, triggeredNodes: [], triggeredEdges: [] }),
    merge: (_stored, current) => current,
  },
);
