import { describe, expect, it } from 'vitest';
import { createPersistedStore, readStoredState } from './persisted';

interface Demo {
  count: number;
  nested: { a: number; b: number };
  label: string;
  bump(): void;
}

function makeStore(name = 'demo-store') {
  return createPersistedStore<Demo>(
    (set) => ({
      count: 1,
      nested: { a: 1, b: 2 },
      label: 'default',
      bump: () => set((s) => ({ count: s.count + 1 })),
    }),
    { name },
  );
}

describe('stored item form', () => {
  it.each([
    { name: 'absent', text: null, state: null },
    { name: 'not JSON', text: '{oops', state: null },
    { name: 'another version', text: '{"state":{"count":5},"version":1}', state: null },
    { name: 'no version', text: '{"state":{"count":5}}', state: null },
    { name: 'state not an object', text: '{"state":[1,2],"version":0}', state: null },
    { name: 'state null', text: '{"state":null,"version":0}', state: null },
    { name: 'version 0', text: '{"state":{"count":5},"version":0}', state: { count: 5 } },
  ])('$name', ({ text, state }) => {
    if (text !== null) localStorage.setItem('item', text);
    expect(readStoredState('item')).toEqual(state);
  });
});

describe('persisted store', () => {
  it('restores stored members over the defaults, a stored object whole', () => {
    localStorage.setItem('demo-store', JSON.stringify({ state: { count: 7, nested: { a: 9 } }, version: 0 }));
    const store = makeStore();
    expect(store.getState().count).toBe(7);
    expect(store.getState().nested).toEqual({ a: 9 });
    expect(store.getState().label).toBe('default');
  });

  it('does not write when loading, and writes the plain fields after a change', () => {
    const store = makeStore();
    expect(localStorage.getItem('demo-store')).toBeNull();
    store.getState().bump();
    expect(JSON.parse(localStorage.getItem('demo-store')!)).toEqual({
      state: { count: 2, nested: { a: 1, b: 2 }, label: 'default' },
      version: 0,
    });
  });

  it('ignores an item of another version until the next change replaces it', () => {
    const foreign = JSON.stringify({ state: { count: 40 }, version: 1 });
    localStorage.setItem('demo-store', foreign);
    const store = makeStore();
    expect(store.getState().count).toBe(1);
    expect(localStorage.getItem('demo-store')).toBe(foreign);
    store.getState().bump();
    expect(JSON.parse(localStorage.getItem('demo-store')!)).toMatchObject({ state: { count: 2 }, version: 0 });
  });
});
