// The open sections of each view, kept under "accordion-storage".
import { createPersistedStore } from '../stores/persisted';
import { isRecord } from '../vtsFolder';

export type AccordionViewKey = 'hotkeys-type' | 'hotkeys-folder';

export interface AccordionStore {
  expandedItems: Record<string, string[]>;
  getExpandedItems(viewKey: string): string[];
  setExpandedItems(viewKey: string, items: string[]): void;
}

const EMPTY: string[] = [];

// A stored map read back: text lists under their view keys, anything else dropped.
function storedItems(value: unknown): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  if (!isRecord(value)) return out;
  for (const [view, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue;
    Object.defineProperty(out, view, {
      value: list.filter((k): k is string => typeof k === 'string'),
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return out;
}

export const useAccordionStore = createPersistedStore<AccordionStore, { expandedItems: Record<string, string[]> }>(
  (set, get) => ({
    expandedItems: {},
    getExpandedItems: (viewKey) => {
      const items = get().expandedItems;
      return Object.hasOwn(items, viewKey) ? items[viewKey]! : EMPTY;
    },
    setExpandedItems: (viewKey, list) => set((s) => ({ expandedItems: { ...s.expandedItems, [viewKey]: list } })),
  }),
  {
    name: 'accordion-storage',
    partialize: (s) => ({ expandedItems: s.expandedItems }),
    merge: (stored, current) => ({ ...current, expandedItems: storedItems(stored.expandedItems) }),
  },
);

export function resetAccordionStore(): void {
  useAccordionStore.setState({ expandedItems: {} });
}
