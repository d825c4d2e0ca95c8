import { create, type StateCreator, type StoreApi, type UseBoundStore } from 'zustand';
import { persist, type PersistOptions, type PersistStorage, type StorageValue } from 'zustand/middleware';

/** Every persisted store writes this version; items with another one are ignored. */
export const STORE_VERSION = 0;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * Reads one stored item in the form {"state": {...}, "version": 0}. Anything
 * else (unparsable text, another version, a state that is not an object) reads
 * as absent, so the store keeps its defaults until its next change rewrites it.
 */
export function readStoredState(name: string): Record<string, unknown> | null {
  let text: string | null;
  try {
    text = localStorage.getItem(name);
  } catch {
    return null;
  }
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(parsed) || parsed.version !== STORE_VERSION || !isPlainObject(parsed.state)) {
    return null;
  }
  return parsed.state;
}

function storageFor<S>(): PersistStorage<S> {
  return {
    getItem(name) {
      const state = readStoredState(name);
      return state === null ? null : ({ state, version: STORE_VERSION } as StorageValue<S>);
    },
    setItem(name, value) {
      try {
        localStorage.setItem(name, JSON.stringify({ state: value.state, version: STORE_VERSION }));
      } catch (error) {
        console.error(`[Store] Failed to write ${name}:`, error);
      }
    },
    removeItem(name) {
      localStorage.removeItem(name);
    },
  };
}

export interface PersistedStoreOptions<T, P> {
  /** The local-storage key. */
  name: string;
  /** The fields written; by default every field that is not a function. */
  partialize?: (state: T) => P;
  /** The merge of stored fields over the defaults; by default shallow. */
  merge?: (stored: Partial<P>, current: T) => T;
  /** Runs once the item has been read (also when nothing was stored). */
  onLoaded?: (state: T) => void;
}

function plainFields<T>(state: T): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(state as Record<string, unknown>)) {
    if (typeof value !== 'function') out[key] = value;
  }
  return out as Partial<T>;
}

/**
 * Creates a zustand store kept in local storage. The item is read once, when
 * the store is created (local storage answers synchronously, so the state is
 * restored before the first render), and rewritten after every change.
 */
export function createPersistedStore<T extends object, P = Partial<T>>(
  initializer: StateCreator<T, [['zustand/persist', unknown]], []>,
  options: PersistedStoreOptions<T, P>,
): UseBoundStore<StoreApi<T>> & { persist: { rehydrate(): Promise<void> | void; clearStorage(): void } } {
  const persistOptions: PersistOptions<T, P> = {
    name: options.name,
    version: STORE_VERSION,
    storage: storageFor<P>(),
    partialize: options.partialize ?? ((s: T) => plainFields(s) as unknown as P),
    merge: (stored, current) => {
      if (!isPlainObject(stored)) return current;
      return options.merge ? options.merge(stored as Partial<P>, current) : { ...current, ...(stored as object) };
    },
    onRehydrateStorage: () => (state) => {
      if (state && options.onLoaded) options.onLoaded(state);
    },
  };
  return create<T>()(persist(initializer, persistOptions)) as never;
}
