import { useEffect } from 'react';
import { listen } from '../platform/bridge';
import { useGraphStore } from './graphStore';

const MARK_DURATION_MS = 2000;

interface NodeTriggered {
  instanceId?: string;
  nodeId?: string;
}

interface EdgeTriggered {
  edgeId?: string;
}

/** Marks graph nodes and edges as they fire, while a graph is active. */
export function GraphTriggerHighlighter() {
  const isActive = useGraphStore((s) => s.isActive);

  useEffect(() => {
    if (!isActive) return;
    let disposed = false;
    const unlisteners: Array<() => void> = [];
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (fn: () => void) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        fn();
      }, MARK_DURATION_MS);
      timers.add(timer);
    };

    Promise.all([
      listen<NodeTriggered>('graph_node_triggered', ({ instanceId, nodeId }) => {
        if (typeof nodeId !== 'string') return;
        const instance = typeof instanceId === 'string' ? instanceId : '';
        useGraphStore.getState().markNodeTriggered(instance, nodeId);
        later(() => useGraphStore.getState().clearNodeTriggered(instance, nodeId));
      }),
      listen<EdgeTriggered>('graph_edge_triggered', ({ edgeId }) => {
        if (typeof edgeId !== 'string') return;
        useGraphStore.getState().markEdgeTriggered(edgeId);
        later(() => useGraphStore.getState().clearEdgeTriggered(edgeId));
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
      timers.forEach(clearTimeout);
      console.log('[Graph] Graph event listeners removed');
    };
  }, [isActive]);

  return null;
}
