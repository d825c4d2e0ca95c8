import { useEffect } from 'react';
import { listen } from '../platform/bridge';
import { useGraphStore } from './graphStore';

interface NodeTriggered {
  nodeId?: unknown;
  nodeType?: unknown;
  nodeLabel?: unknown;
  instanceId?: unknown;
}

interface EdgeTriggered {
  edgeId?: unknown;
  sourceNodeId?: unknown;
  targetNodeId?: unknown;
  instanceId?: unknown;
}

/** Highlights graph nodes and edges as the back end runs them, while a graph is active. */
export function GraphTriggerHighlighter() {
  const isActive = useGraphStore((s) => s.isActive);

  useEffect(() => {
    if (!isActive) return;
    let disposed = false;
    const unlisteners: Array<() => void> = [];

    Promise.all([
      listen<NodeTriggered>('graph_node_triggered', (payload) => {
        console.log('[Graph] Backend node triggered:', payload);
        const { nodeId, instanceId } = payload ?? {};
        if (typeof nodeId !== 'string') return;
        useGraphStore.getState().triggerInstanceNode(typeof instanceId === 'string' ? instanceId : '', nodeId);
      }),
      listen<EdgeTriggered>('graph_edge_triggered', (payload) => {
        console.log('[Graph] Backend edge triggered:', payload);
        const { edgeId } = payload ?? {};
        if (typeof edgeId !== 'string') return;
        useGraphStore.getState().triggerEdge(edgeId);
      }),
    ]).then(
      (fns) => {
        if (disposed) {
          fns.forEach((fn) => fn());
          return;
        }
        unlisteners.push(...fns);
        console.log('[Graph] Graph event listeners registered');
      },
      (error: unknown) => console.error('[Graph] Failed to setup graph event listeners:', error),
    );

    return () => {
      disposed = true;
      unlisteners.forEach((fn) => fn());
      console.log('[Graph] Graph event listeners removed');
    };
  }, [isActive]);

  return null;
}
