// Live states of the hotkey buttons, per model and hotkey. Only active
// entries survive a restart, written as {isActive: true, isAnimating: false}:
// a countdown or a bounce never outlives the page.
import { createPersistedStore } from '../stores/persisted';
import { isRecord } from '../vtsFolder';

export interface ButtonState {
  isActive: boolean;
  isAnimating: boolean;
  animationDuration?: number;
  /**
   * Counts the starts of the playing animation: a start of the one already
   * playing changes nothing else, yet its countdown and bar begin again.
   */
  animationRun?: number;
  isBouncing?: boolean;
}

export type ButtonStateChanges = Partial<ButtonState>;
type ModelStates = Record<string, ButtonState>;

export interface ButtonStateStore {
  buttonStates: Record<string, ModelStates>;
  updateButtonState(modelId: string, hotkeyId: string, changes: ButtonStateChanges): void;
  updateMultipleButtonStates(modelId: string, changes: Record<string, ButtonStateChanges>): void;
  setMultipleButtonStates(modelId: string, states: Record<string, ButtonState>): void;
  getButtonState(modelId: string, hotkeyId: string): ButtonState | undefined;
  clearButtonStates(modelId: string): void;
  clearAnimationStates(modelId: string): void;
}

const FRESH: ButtonState = { isActive: false, isAnimating: false };

// Ids come from VTube Studio and from stored text: an id such as "__proto__"
// must land as an own entry, never as the object's prototype.
function setOwn<T>(target: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

// A merge that may remove a field: `animationDuration: undefined` drops it.
function merged(entry: ButtonState | undefined, changes: ButtonStateChanges): ButtonState {
  const next: ButtonState = { ...(entry ?? FRESH) };
  for (const [key, value] of Object.entries(changes) as Array<[keyof ButtonState, unknown]>) {
    if (value === undefined) delete next[key];
    else (next as unknown as Record<string, unknown>)[key] = value;
  }
  return next;
}

function ownEntry<T>(map: Record<string, T> | undefined, key: string): T | undefined {
  return map && Object.hasOwn(map, key) ? map[key] : undefined;
}

function activeOnly(all: Record<string, ModelStates>): Record<string, ModelStates> {
  const out: Record<string, ModelStates> = {};
  for (const [modelId, states] of Object.entries(all)) {
    const model: ModelStates = {};
    setOwn(out, modelId, model);
    for (const [hotkeyId, state] of Object.entries(states)) {
      if (state.isActive) setOwn(model, hotkeyId, { isActive: true, isAnimating: false });
    }
  }
  return out;
}

// A stored map read back: only {isActive: true} entries under text keys.
function storedStates(value: unknown): Record<string, ModelStates> {
  if (!isRecord(value)) return {};
  const out: Record<string, ModelStates> = {};
  for (const [modelId, states] of Object.entries(value)) {
    if (!isRecord(states)) continue;
    const model: ModelStates = {};
    setOwn(out, modelId, model);
    for (const [hotkeyId, state] of Object.entries(states)) {
      if (isRecord(state) && state.isActive === true) setOwn(model, hotkeyId, { isActive: true, isAnimating: false });
    }
  }
  return out;
}

export const useButtonStateStore = createPersistedStore<
  ButtonStateStore,
  { buttonStates: Record<string, ModelStates> }
>(
  (set, get) => ({
    buttonStates: {},
    updateButtonState: (modelId, hotkeyId, changes) =>
      get().updateMultipleButtonStates(modelId, { [hotkeyId]: changes }),
    updateMultipleButtonStates: (modelId, changes) =>
      set((s) => {
        const model = { ...(ownEntry(s.buttonStates, modelId) ?? {}) };
        for (const [hotkeyId, change] of Object.entries(changes)) {
          setOwn(model, hotkeyId, merged(Object.hasOwn(model, hotkeyId) ? model[hotkeyId] : undefined, change));
        }
        return { buttonStates: { ...s.buttonStates, [modelId]: model } };
      }),
    setMultipleButtonStates: (modelId, states) =>
      set((s) => ({
        buttonStates: { ...s.buttonStates, [modelId]: { ...(ownEntry(s.buttonStates, modelId) ?? {}), ...states } },
      })),
    getButtonState: (modelId, hotkeyId) => ownEntry(ownEntry(get().buttonStates, modelId), hotkeyId),
    clearButtonStates: (modelId) =>
      set((s) => {
        if (!(modelId in s.buttonStates)) return s;
        const { [modelId]: _dropped, ...rest } = s.buttonStates;
        return { buttonStates: rest };
      }),
    clearAnimationStates: (modelId) => {
      const states = ownEntry(get().buttonStates, modelId) ?? {};
      const animating = Object.keys(states).filter((id) => states[id]!.isAnimating);
      if (animating.length === 0) return;
      get().updateMultipleButtonStates(
        modelId,
        Object.fromEntries(
          animating.map((id) => [id, { isAnimating: false, animationDuration: undefined, animationRun: undefined }]),
        ),
      );
    },
  }),
  {
    name: 'vts_button_states',
    partialize: (s) => ({ buttonStates: activeOnly(s.buttonStates) }),
    merge: (stored, current) => ({ ...current, buttonStates: storedStates(stored.buttonStates) }),
  },
);

export function resetButtonStateStore(): void {
  useButtonStateStore.setState({ buttonStates: {} });
}
