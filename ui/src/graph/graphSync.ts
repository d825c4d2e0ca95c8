// Pushes the page's graphs to the back end in the back end's own form:
// snake_case instance and edge keys, node data left exactly as the node types
// wrote it. Every call logs before and after; a rejection reaches the caller
// unchanged.
import { invoke } from '../platform/bridge';
import type { GraphEdgeRecord, GraphInstance, GraphNodeRecord } from './types';

const TAG = '[GraphSyncManager]';

export interface BackendNode {
  id: string;
  type: string;
  data: Record<string, unknown>;
  position: { x: number; y: number };
}

export interface BackendEdge {
  id: string;
  source: string;
  target: string;
  source_handle?: string;
  target_handle?: string;
}

export interface BackendInstance {
  id: string;
  name: string;
  last_modified: number;
  is_active: boolean;
  nodes: BackendNode[];
  edges: BackendEdge[];
}

export function transformNodeToBackendFormat(node: GraphNodeRecord): BackendNode {
  return { id: node.id, type: node.type, data: node.data, position: node.position };
}

export function transformEdgeToBackendFormat(edge: GraphEdgeRecord): BackendEdge {
  const out: BackendEdge = { id: edge.id, source: edge.source, target: edge.target };
  // An absent handle is left out of the JSON rather than sent as null.
  if (edge.sourceHandle !== undefined && edge.sourceHandle !== null) out.source_handle = edge.sourceHandle;
  if (edge.targetHandle !== undefined && edge.targetHandle !== null) out.target_handle = edge.targetHandle;
  return out;
}

export function transformInstanceToBackendFormat(instance: GraphInstance): BackendInstance {
  return {
    id: instance.id,
    name: instance.name,
    last_modified: instance.lastModified,
    is_active: instance.isActive,
    nodes: (instance.nodes ?? []).map(transformNodeToBackendFormat),
    edges: (instance.edges ?? []).map(transformEdgeToBackendFormat),
  };
}

export function transformToBackendFormat(instances: GraphInstance[]): { instances: BackendInstance[] } {
  return { instances: instances.map(transformInstanceToBackendFormat) };
}

export const GraphSyncManager = {
  async syncInstanceNodes(instanceId: string, nodes: GraphNodeRecord[]): Promise<void> {
    console.log(`${TAG} Syncing ${nodes.length} nodes for instance ${instanceId}`);
    await invoke('update_instance_nodes', { instanceId, nodes: nodes.map(transformNodeToBackendFormat) });
    console.log(`${TAG} Successfully synced nodes for instance ${instanceId}`);
  },

  async syncInstanceEdges(instanceId: string, edges: GraphEdgeRecord[]): Promise<void> {
    console.log(`${TAG} Syncing ${edges.length} edges for instance ${instanceId}`);
    await invoke('update_instance_edges', { instanceId, edges: edges.map(transformEdgeToBackendFormat) });
    console.log(`${TAG} Successfully synced edges for instance ${instanceId}`);
  },

  async syncInstanceActivation(instanceId: string, isActive: boolean): Promise<void> {
    console.log(`${TAG} Syncing activation for instance ${instanceId}: ${isActive}`);
    await invoke('update_instance_activation', { instanceId, isActive });
    console.log(`${TAG} Successfully synced activation for instance ${instanceId}`);
  },

  async syncInstance(instanceId: string, instance: GraphInstance): Promise<void> {
    console.log(`${TAG} Syncing complete instance ${instanceId}`);
    await invoke('update_single_instance', { instance: transformInstanceToBackendFormat(instance) });
    console.log(`${TAG} Successfully synced complete instance ${instanceId}`);
  },

  async syncFull(instances: GraphInstance[]): Promise<void> {
    console.log(`${TAG} Full sync for ${instances.length} instances`);
    await invoke('update_multi_instance_graph', { multiGraph: transformToBackendFormat(instances) });
    console.log(`${TAG} Successfully completed full sync`);
  },
};
