// Reads a graph-instance file into a new, inactive instance. Every node, edge
// and the instance get fresh ids, so one file can be imported any number of
// times beside the instances already there. The first failing check names
// what is wrong; nothing is imported then.
import type { GraphEdgeRecord, GraphInstance, GraphNodeRecord } from './types';

export const SUPPORTED_VERSION = '1.0.0';

type Obj = Record<string, unknown>;

// The file's writers treat absent, null, false, 0 and "" alike as missing.
const missing = (value: unknown): boolean => !value;
const isObject = (value: unknown): value is Obj => typeof value === 'object' && value !== null;
const fail = (message: string): never => {
  throw new Error(message);
};

export interface ImportedFile {
  version: string;
  metadata: { instanceName: string } & Obj;
  instance: { name: string; isActive: boolean; nodes: GraphNodeRecord[]; edges: GraphEdgeRecord[] } & Obj;
}

export function validateImportedData(value: unknown): ImportedFile {
  if (!isObject(value)) fail('Invalid file format: Expected JSON object');
  const file = value as Obj;
  if (missing(file.version) || typeof file.version !== 'string')
    fail('Invalid file format: Missing or invalid version');
  if (file.version !== SUPPORTED_VERSION) {
    fail(`Unsupported version: ${String(file.version)}. This app supports version ${SUPPORTED_VERSION}`);
  }
  const metadata = file.metadata;
  if (missing(metadata) || !isObject(metadata)) fail('Invalid file format: Missing metadata');
  const meta = metadata as Obj;
  if (missing(meta.instanceName) || typeof meta.instanceName !== 'string') {
    fail('Invalid file format: Missing instance name in metadata');
  }
  const rawInstance = file.instance;
  if (missing(rawInstance) || !isObject(rawInstance)) fail('Invalid file format: Missing instance data');
  const instance = rawInstance as Obj;
  if (missing(instance.name) || typeof instance.name !== 'string') fail('Invalid file format: Missing instance name');
  if (typeof instance.isActive !== 'boolean') fail('Invalid file format: Invalid isActive field');
  if (!Array.isArray(instance.nodes)) fail('Invalid file format: Nodes must be an array');
  if (!Array.isArray(instance.edges)) fail('Invalid file format: Edges must be an array');

  (instance.nodes as unknown[]).forEach((node, index) => {
    const at = `Invalid node at index ${index}`;
    if (!isObject(node)) fail(`${at}: Must be an object`);
    const n = node as Obj;
    if (missing(n.id) || typeof n.id !== 'string') fail(`${at}: Missing or invalid id`);
    if (missing(n.type) || typeof n.type !== 'string') fail(`${at}: Missing or invalid type`);
    if (missing(n.position) || !isObject(n.position)) fail(`${at}: Missing or invalid position`);
    const position = n.position as Obj;
    if (typeof position.x !== 'number' || typeof position.y !== 'number') {
      fail(`${at}: Position must have numeric x and y`);
    }
    if (missing(n.data) || !isObject(n.data)) fail(`${at}: Missing or invalid data`);
  });
  (instance.edges as unknown[]).forEach((edge, index) => {
    const at = `Invalid edge at index ${index}`;
    if (!isObject(edge)) fail(`${at}: Must be an object`);
    const e = edge as Obj;
    if (missing(e.id) || typeof e.id !== 'string') fail(`${at}: Missing or invalid id`);
    if (missing(e.source) || typeof e.source !== 'string') fail(`${at}: Missing or invalid source`);
    if (missing(e.target) || typeof e.target !== 'string') fail(`${at}: Missing or invalid target`);
    // The back end takes a handle as text or none; stored otherwise, every activation would refuse the graph.
    for (const key of ['sourceHandle', 'targetHandle'] as const) {
      if (e[key] !== undefined && e[key] !== null && typeof e[key] !== 'string') fail(`${at}: Invalid ${key}`);
    }
  });
  return value as unknown as ImportedFile;
}

// "{old node}-name" becomes "{new node}-name"; a handle that does not name its
// node keeps its whole text behind the new node's id.
function rewriteHandle(handle: unknown, oldNode: string, newNode: string): unknown {
  if (typeof handle !== 'string' || handle === '') return handle;
  return `${newNode}-${handle.replace(`${oldNode}-`, '')}`;
}

export function importInstance(text: string, instanceId?: string): GraphInstance {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('Invalid JSON format: Unable to parse file');
  }
  const file = validateImportedData(parsed);
  const id = instanceId ?? crypto.randomUUID();
  const stamp = Date.now();

  const newIds = new Map<string, string>();
  const nodes = file.instance.nodes.map((node) => {
    const newId = `${node.id}_${stamp}`;
    newIds.set(node.id, newId);
    return { ...node, id: newId, data: { ...node.data, instanceId: id } };
  });
  const edges: GraphEdgeRecord[] = [];
  for (const edge of file.instance.edges) {
    const source = newIds.get(edge.source);
    const target = newIds.get(edge.target);
    // An edge to a node the file does not hold has nothing to connect.
    if (source === undefined || target === undefined) continue;
    edges.push({
      ...edge,
      id: `${edge.id}_${stamp}`,
      source,
      target,
      type: edge.type || 'custom',
      data: edge.data || {},
      sourceHandle: rewriteHandle(edge.sourceHandle, edge.source, source) as GraphEdgeRecord['sourceHandle'],
      targetHandle: rewriteHandle(edge.targetHandle, edge.target, target) as GraphEdgeRecord['targetHandle'],
    });
  }
  return { id, name: file.instance.name, lastModified: stamp, isActive: false, nodes, edges };
}
