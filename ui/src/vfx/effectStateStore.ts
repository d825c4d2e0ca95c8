// The switch state of each effect as VTube Studio last reported it, by
// namespace ("vfx" for the VFX tab), kept under "vfx-effects-store". Nothing
// on screen reads it; it is written once per list reply and cleared at each
// disconnection.
import { createPersistedStore } from '../stores/persisted';

export interface EffectStateEntry {
  isActive: boolean;
  isAnimating: boolean;
}

export const EFFECT_STATE_STORE_KEY = 'vfx-effects-store';
export const VFX_NAMESPACE = 'vfx';

interface EffectStateState {
  effectStates: Record<string, Record<string, EffectStateEntry>>;
  setMultipleEffectStates(namespace: string, entries: Record<string, EffectStateEntry>): void;
  getEffectState(namespace: string, id: string): EffectStateEntry | undefined;
  clearEffectStates(namespace?: string): void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

export const useEffectStateStore = createPersistedStore<EffectStateState, Pick<EffectStateState, 'effectStates'>>(
  (set, get) => ({
    effectStates: {},
    setMultipleEffectStates(namespace, entries) {
      const states = get().effectStates;
      set({ effectStates: { ...states, [namespace]: { ...states[namespace], ...entries } } });
    },
    getEffectState(namespace, id) {
      return Object.prototype.hasOwnProperty.call(get().effectStates[namespace] ?? {}, id)
        ? get().effectStates[namespace]![id]
        : undefined;
    },
    clearEffectStates(namespace) {
      if (namespace === undefined) {
        if (Object.keys(get().effectStates).length > 0) set({ effectStates: {} });
        return;
      }
      if (!(namespace in get().effectStates)) return;
      const { [namespace]: _cleared, ...rest } = get().effectStates;
      set({ effectStates: rest });
    },
  }),
  {
    name: EFFECT_STATE_STORE_KEY,
    partialize: ({ effectStates }) => ({ effectStates }),
    merge: (stored, current) =>
      isRecord(stored.effectStates)
        ? { ...current, effectStates: stored.effectStates as EffectStateState['effectStates'] }
        : current,
  },
);
