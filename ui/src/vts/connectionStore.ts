import { create } from 'zustand';

export interface VtsModelEntry {
  modelName: string;
  modelID: string;
  [key: string]: unknown;
}

export interface VtsConnectionState {
  isConnected: boolean;
  isConnecting: boolean;
  connectionError: string | null;
  modelName: string;
  modelId: string;
  models: VtsModelEntry[];
  setConnecting(): void;
  setConnected(): void;
  setDisconnected(): void;
  setConnectionError(text: string): void;
  updateModelInfo(name: string, id: string): void;
  updateModels(list: VtsModelEntry[]): void;
}

const initialState = {
  isConnected: false,
  isConnecting: false,
  connectionError: null,
  modelName: '',
  modelId: '',
  models: [],
};

// In memory only: the connection starts anew with every page.
export const useVtsConnectionStore = create<VtsConnectionState>()((set) => ({
  ...initialState,
  setConnecting: () => set({ isConnecting: true, connectionError: null }),
  setConnected: () => set({ isConnected: true, isConnecting: false, connectionError: null }),
  setDisconnected: () => set({ isConnected: false, isConnecting: false, modelName: '', modelId: '', models: [] }),
  setConnectionError: (text) => set({ connectionError: text, isConnected: false, isConnecting: false }),
  updateModelInfo: (name, id) => set({ modelName: name, modelId: id }),
  updateModels: (list) => set({ models: list }),
}));

export function resetVtsConnectionStore(): void {
  useVtsConnectionStore.setState(initialState);
}
