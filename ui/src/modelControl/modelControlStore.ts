// The Positions tab's store. It lives for the whole run (the tab's view does
// not): it follows the positions VTube Studio reports, holds the position the
// tab shows and edits, and keeps the position presets that the tab and the
// back end's preset action apply. Only fadeTime, positionOffset and the
// presets are stored.
import { nextPresetId } from '../lib/presetIds';
import { createPersistedStore } from '../stores/persisted';
import { vtsService, type ModelPosition } from '../vts';

export type { ModelPosition };

export interface PositionPreset {
  id: string;
  name: string;
  position: ModelPosition;
  isDefault: boolean;
}

export const MODEL_CONTROL_STORE_KEY = 'vts_model_control_store';
export const DEFAULT_FADE_TIME = 0.2;
export const MAX_POSITION_OFFSET = 4;
// A report this soon after the user's own edit leaves the edit on screen.
export const LOCAL_EDIT_HOLD_MS = 500;

interface ModelControlState {
  modelPosition: ModelPosition | null;
  localPosition: ModelPosition | null;
  fadeTime: number;
  positionOffset: number;
  presetPositions: PositionPreset[];
  _initialized: boolean;
  _lastUserInteraction: number;
  setLocalPosition(position: ModelPosition | null): void;
  /** A running edit that changes nothing (a hold at its limit) still counts as the user's. */
  touchLocalEdit(): void;
  setPositionOffset(value: number): void;
  addPreset(preset: PositionPreset): void;
  /** Appends a preset of the given name and position with a fresh id; null for a blank name. */
  savePreset(name: string, position: ModelPosition): PositionPreset | null;
  updatePreset(id: string, changes: Partial<Omit<PositionPreset, 'id'>>): void;
  deletePreset(id: string): void;
  _initializeEventHandlers(): void;
  _cleanupEventHandlers(): void;
  _handleModelPositionUpdated(position: ModelPosition): void;
}

type StoredFields = Pick<ModelControlState, 'fadeTime' | 'positionOffset' | 'presetPositions'>;

const POSITION_KEYS = ['positionX', 'positionY', 'rotation', 'size'] as const;

export function samePosition(a: ModelPosition | null, b: ModelPosition | null): boolean {
  if (a === null || b === null) return a === b;
  return POSITION_KEYS.every((key) => a[key] === b[key]);
}

/** The four numbers of a position, or null when any is missing or not a finite number. */
export function readPosition(value: unknown): ModelPosition | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (!POSITION_KEYS.every((key) => typeof v[key] === 'number' && Number.isFinite(v[key]))) return null;
  return {
    positionX: v.positionX as number,
    positionY: v.positionY as number,
    rotation: v.rotation as number,
    size: v.size as number,
  };
}

function readPreset(value: unknown): PositionPreset | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const position = readPosition(v.position);
  if (typeof v.id !== 'string' || typeof v.name !== 'string' || v.name.trim() === '' || !position) return null;
  return { id: v.id, name: v.name, position, isDefault: false };
}

// A stored record written by hand or by another build: what does not read
// keeps its default, and presets that do not read are left out.
function mergeStored(stored: Partial<StoredFields>, current: ModelControlState): ModelControlState {
  const next = { ...current };
  if (typeof stored.fadeTime === 'number' && Number.isFinite(stored.fadeTime) && stored.fadeTime >= 0) {
    next.fadeTime = stored.fadeTime;
  }
  const offset = stored.positionOffset;
  if (typeof offset === 'number' && offset >= 0 && offset <= MAX_POSITION_OFFSET) next.positionOffset = offset;
  if (Array.isArray(stored.presetPositions)) {
    const seen = new Set<string>();
    next.presetPositions = stored.presetPositions.flatMap((p) => {
      const preset = readPreset(p);
      if (!preset || seen.has(preset.id)) return [];
      seen.add(preset.id);
      return [preset];
    });
  }
  return next;
}

const onPositionUpdated = (position: unknown) => {
  const p = readPosition(position);
  if (p) useModelControlStore.getState()._handleModelPositionUpdated(p);
};

export const useModelControlStore = createPersistedStore<ModelControlState, StoredFields>(
  (set, get) => ({
    modelPosition: null,
    localPosition: null,
    fadeTime: DEFAULT_FADE_TIME,
    positionOffset: 0,
    presetPositions: [],
    _initialized: false,
    _lastUserInteraction: 0,

    setLocalPosition(position) {
      if (samePosition(get().localPosition, position)) return;
      set({ localPosition: position ? { ...position } : null, _lastUserInteraction: Date.now() });
    },
    touchLocalEdit() {
      set({ _lastUserInteraction: Date.now() });
    },
    setPositionOffset(value) {
      if (value !== get().positionOffset) set({ positionOffset: value });
    },
    addPreset(preset) {
      set({ presetPositions: [...get().presetPositions, preset] });
    },
    savePreset(name, position) {
      const trimmed = name.trim();
      if (trimmed === '') return null;
      const preset: PositionPreset = {
        id: nextPresetId(get().presetPositions.map((p) => p.id)),
        name: trimmed,
        position: { ...position },
        isDefault: false,
      };
      get().addPreset(preset);
      return preset;
    },
    updatePreset(id, changes) {
      set({ presetPositions: get().presetPositions.map((p) => (p.id === id ? { ...p, ...changes, id } : p)) });
    },
    deletePreset(id) {
      set({ presetPositions: get().presetPositions.filter((p) => p.id !== id) });
    },
    _initializeEventHandlers() {
      if (get()._initialized) return;
      vtsService.on('modelPositionUpdated', onPositionUpdated);
      set({ _initialized: true });
    },
    _cleanupEventHandlers() {
      if (!get()._initialized) return;
      vtsService.off('modelPositionUpdated', onPositionUpdated);
      set({ _initialized: false });
    },
    _handleModelPositionUpdated(p) {
      const { modelPosition, _lastUserInteraction } = get();
      if (modelPosition === null) {
        set({ modelPosition: { ...p }, localPosition: { ...p } });
      } else if (samePosition(modelPosition, p)) {
        return;
      } else if (Date.now() - _lastUserInteraction > LOCAL_EDIT_HOLD_MS) {
        set({ modelPosition: { ...p }, localPosition: { ...p } });
      } else {
        set({ modelPosition: { ...p } });
      }
    },
  }),
  {
    name: MODEL_CONTROL_STORE_KEY,
    partialize: ({ fadeTime, positionOffset, presetPositions }) => ({ fadeTime, positionOffset, presetPositions }),
    merge: mergeStored,
  },
);

/** Called after every successful authentication: the store follows the position reports again. */
export function initializeModelControlStore(): void {
  useModelControlStore.getState()._initializeEventHandlers();
}

/** The position the tab shows: the local edit when there is one, else the last report. */
export function shownPosition(state: Pick<ModelControlState, 'localPosition' | 'modelPosition'>): ModelPosition | null {
  return state.localPosition ?? state.modelPosition;
}
