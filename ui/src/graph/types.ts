// The graphs as the page keeps them: camelCase records, one per instance.

export interface GraphNodeRecord {
  id: string;
  type: string;
  data: Record<string, unknown>;
  position: { x: number; y: number };
  [key: string]: unknown;
}

export interface GraphEdgeRecord {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  type?: string;
  data?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface GraphInstance {
  id: string;
  name: string;
  lastModified: number;
  isActive: boolean;
  nodes: GraphNodeRecord[];
  edges: GraphEdgeRecord[];
}
