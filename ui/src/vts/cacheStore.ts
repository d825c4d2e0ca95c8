// What VTube Studio last reported, as the client's dispatch wrote it. The
// store is the only owner of these fields: the client reads them from here
// and the areas may subscribe to it. In memory only; a dropped socket clears
// the effects data and the time of the last position request, everything else
// keeps its last value until a new answer overwrites it.
import { create } from 'zustand';
import type { VtsModelEntry } from './connectionStore';

export interface ModelPosition {
  positionX: number;
  positionY: number;
  rotation: number;
  size: number;
}

export interface PostProcessingData {
  effects: unknown[];
  supported: boolean;
  active: boolean;
  fullData: unknown;
}

export interface AnimationState {
  name: unknown;
  eventType: unknown;
  animationLength: unknown;
  isIdleAnimation: unknown;
}

export interface VtsCacheState {
  modelName: string;
  modelId: string;
  modelPosition: ModelPosition | null;
  lastPositionUpdate: number | null;
  hotkeys: Record<string, unknown[]>;
  models: VtsModelEntry[];
  expressions: unknown[];
  animationState: AnimationState | null;
  postProcessingData: PostProcessingData | null;
  setCurrentModel(name: string, id: string): void;
  setModelPosition(position: ModelPosition): void;
  setLastPositionUpdate(at: number | null): void;
  setHotkeys(modelId: string, list: unknown[]): void;
  setModels(list: VtsModelEntry[]): void;
  setExpressions(list: unknown[]): void;
  setAnimationState(state: AnimationState): void;
  setPostProcessingData(data: PostProcessingData | null): void;
  clearOnDrop(): void;
}

const initialCache = {
  modelName: '',
  modelId: '',
  modelPosition: null,
  lastPositionUpdate: null,
  hotkeys: {},
  models: [],
  expressions: [],
  animationState: null,
  postProcessingData: null,
};

export const useVtsCacheStore = create<VtsCacheState>()((set) => ({
  ...initialCache,
  setCurrentModel: (name, id) => set({ modelName: name, modelId: id }),
  setModelPosition: (position) => set({ modelPosition: position }),
  setLastPositionUpdate: (at) => set({ lastPositionUpdate: at }),
  // A new map each time, so that subscribers see the change.
  setHotkeys: (modelId, list) => set((s) => ({ hotkeys: { ...s.hotkeys, [modelId]: list } })),
  setModels: (list) => set({ models: list }),
  setExpressions: (list) => set({ expressions: list }),
  setAnimationState: (state) => set({ animationState: state }),
  setPostProcessingData: (data) => set({ postProcessingData: data }),
  clearOnDrop: () => set({ postProcessingData: null, lastPositionUpdate: null }),
}));

export function resetVtsCacheStore(): void {
  useVtsCacheStore.setState(initialCache);
}
