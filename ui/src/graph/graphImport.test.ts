import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { importInstance } from './graphImport';
import { useGraphInstanceStore } from './graphInstanceStore';

function file(overrides: Record<string, unknown> = {}, instance: Record<string, unknown> = {}) {
  return {
    version: '1.0.0',
    metadata: { instanceName: 'Scene' },
    instance: {
      name: 'Scene',
      isActive: true,
      nodes: [
        { id: 'a', type: 'keyboard-trigger', position: { x: 0, y: 0 }, data: { instanceId: 'old' }, width: 120 },
        { id: 'b', type: 'delay', position: { x: 10, y: 5 }, data: {} },
      ],
      edges: [
        { id: 'e1', source: 'a', target: 'b', sourceHandle: 'a-out', targetHandle: 'b-in' },
        { id: 'e2', source: 'a', target: 'b', sourceHandle: 'x-out', type: 'smooth', data: { k: 1 } },
        { id: 'e3', source: 'a', target: 'missing' },
      ],
      ...instance,
    },
    ...overrides,
  };
}

const node = (extra: Record<string, unknown>) => ({
  id: 'n',
  type: 'delay',
  position: { x: 0, y: 0 },
  data: {},
  ...extra,
});
const edge = (extra: Record<string, unknown>) => ({ id: 'e', source: 'a', target: 'b', ...extra });

describe('graph instance import', () => {
  it.each([
    ['text that is not JSON', '{', 'Invalid JSON format: Unable to parse file'],
    ['the value null', 'null', 'Invalid file format: Expected JSON object'],
    ['version the number 1', file({ version: 1 }), 'Invalid file format: Missing or invalid version'],
    ['version 1.0.1', file({ version: '1.0.1' }), 'Unsupported version: 1.0.1. This app supports version 1.0.0'],
    ['no metadata', file({ metadata: undefined }), 'Invalid file format: Missing metadata'],
    [
      'an empty metadata name',
      file({ metadata: { instanceName: '' } }),
      'Invalid file format: Missing instance name in metadata',
    ],
    ['no instance', file({ instance: 0 }), 'Invalid file format: Missing instance data'],
    ['an instance name that is a number', file({}, { name: 7 }), 'Invalid file format: Missing instance name'],
    ['isActive as text', file({}, { isActive: 'yes' }), 'Invalid file format: Invalid isActive field'],
    ['nodes as an object', file({}, { nodes: {} }), 'Invalid file format: Nodes must be an array'],
    ['no edges', file({}, { edges: undefined }), 'Invalid file format: Edges must be an array'],
    ['a node that is null', file({}, { nodes: [null] }), 'Invalid node at index 0: Must be an object'],
    ['a node with id ""', file({}, { nodes: [node({ id: '' })] }), 'Invalid node at index 0: Missing or invalid id'],
    [
      'a node without type',
      file({}, { nodes: [node({}), node({ type: undefined })] }),
      'Invalid node at index 1: Missing or invalid type',
    ],
    [
      'a node without position',
      file({}, { nodes: [node({ position: null })] }),
      'Invalid node at index 0: Missing or invalid position',
    ],
    [
      'a text position',
      file({}, { nodes: [node({ position: { x: '1', y: 0 } })] }),
      'Invalid node at index 0: Position must have numeric x and y',
    ],
    [
      'a node without data',
      file({}, { nodes: [node({ data: undefined })] }),
      'Invalid node at index 0: Missing or invalid data',
    ],
    [
      'a bad edge after a bad node',
      file({}, { nodes: [node({ data: 1 })], edges: [7] }),
      'Invalid node at index 0: Missing or invalid data',
    ],
    ['an edge that is a number', file({}, { edges: [7] }), 'Invalid edge at index 0: Must be an object'],
    ['an edge without id', file({}, { edges: [edge({ id: 0 })] }), 'Invalid edge at index 0: Missing or invalid id'],
    [
      'an edge without source',
      file({}, { edges: [edge({ source: '' })] }),
      'Invalid edge at index 0: Missing or invalid source',
    ],
    [
      'an edge without target',
      file({}, { edges: [edge({ target: null })] }),
      'Invalid edge at index 0: Missing or invalid target',
    ],
    [
      'a source handle that is a number',
      file({}, { edges: [edge({ sourceHandle: 3 })] }),
      'Invalid edge at index 0: Invalid sourceHandle',
    ],
    [
      'a target handle that is an object',
      file({}, { edges: [edge({}), edge({ sourceHandle: null, targetHandle: { id: 'in' } })] }),
      'Invalid edge at index 1: Invalid targetHandle',
    ],
  ])('refuses %s', (_name, input, message) => {
    const text = typeof input === 'string' ? input : JSON.stringify(input);
    expect(() => importInstance(text)).toThrow(new Error(message));
  });

  it('accepts a position at 0, 0 and empty data', () => {
    expect(() => importInstance(JSON.stringify(file({}, { nodes: [node({})], edges: [] })))).not.toThrow();
  });

  it('gives fresh ids, rewrites handles, drops dangling edges and imports inactive', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700);
    const result = importInstance(JSON.stringify(file()), 'new-id');
    expect(result).toMatchObject({ id: 'new-id', name: 'Scene', lastModified: 1700, isActive: false });
    expect(result.nodes[0]).toEqual({
      id: 'a_1700',
      type: 'keyboard-trigger',
      position: { x: 0, y: 0 },
      data: { instanceId: 'new-id' },
      width: 120,
    });
    expect(result.edges).toEqual([
      {
        id: 'e1_1700',
        source: 'a_1700',
        target: 'b_1700',
        sourceHandle: 'a_1700-out',
        targetHandle: 'b_1700-in',
        type: 'custom',
        data: {},
      },
      {
        id: 'e2_1700',
        source: 'a_1700',
        target: 'b_1700',
        sourceHandle: 'a_1700-x-out',
        targetHandle: undefined,
        type: 'smooth',
        data: { k: 1 },
      },
    ]);
  });
});

describe('importing into the instance store', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    useGraphInstanceStore.setState({ instances: [], activeInstanceId: null });
  });

  it('names repeats "Scene (1)", "Scene (2)" and sends nothing to the back end', async () => {
    const fake = new FakeBridge();
    setBridge(fake);
    const text = JSON.stringify(file());
    const store = () => useGraphInstanceStore.getState();
    const first = await store().importInstanceFromJson(text);
    const second = await store().importInstanceFromJson(text);
    const third = await store().importInstanceFromJson(text);
    expect([first.name, second.name, third.name]).toEqual(['Scene', 'Scene (1)', 'Scene (2)']);
    expect(new Set(store().instances.map((i) => i.id)).size).toBe(3);
    expect(store().instances.every((i) => !i.isActive)).toBe(true);
    expect(fake.calls).toEqual([]);
  });

  it('leaves the store unchanged on a refused file', async () => {
    await expect(
      useGraphInstanceStore.getState().importInstanceFromJson(JSON.stringify(file({ version: '2' }))),
    ).rejects.toThrow('Unsupported version: 2. This app supports version 1.0.0');
    expect(useGraphInstanceStore.getState().instances).toEqual([]);
  });
});
