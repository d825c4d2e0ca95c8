// The current model's record, looked up in the granted models folder each
// time VTube Studio reports a model. In memory only. Lookups overlap (the
// header, the Hotkeys tab and the model dialog ask independently): the most
// recently started one decides the record, an older one's result is dropped.
import { errorText } from '../lib/errorText';
import { exists, readDir, readTextFile } from '../platform/fs';
import { joinPath } from '../platform/os';
import { isFolderGranted, setUnmountListener, useVtsFolderStore } from './folderStore';
import { getModelHotkeys, isRecord, MODEL_FILE_SUFFIX, type ModelHotkeyEntry, type ModelInfo } from '../lib/modelFile';
import { create } from 'zustand';

export interface ModelInfoState {
  currentModel: ModelInfo | null;
  isLoading: boolean;
  error: string | null;
  loadCurrentModel(modelId: string): Promise<void>;
  clearCurrentModel(): void;
  getModelHotkeys(modelInfo: ModelInfo | null | undefined): ModelHotkeyEntry[];
}

let lookupGeneration = 0;

const isModelFile = (entry: { name: string; isDirectory: boolean }) =>
  !entry.isDirectory && entry.name.endsWith(MODEL_FILE_SUFFIX);

// Scans the folder for the sub-folder whose first model file has this id.
async function findModel(folder: string, modelId: string): Promise<ModelInfo | null> {
  const entries = await readDir(folder);
  for (const entry of entries) {
    if (!entry.isDirectory || !entry.name) continue;
    try {
      const subFolder = await joinPath(folder, entry.name);
      const file = (await readDir(subFolder)).find(isModelFile);
      if (!file) continue;
      const parsed: unknown = JSON.parse(stripBom(await readTextFile(await joinPath(subFolder, file.name))));
      if (!isRecord(parsed) || parsed.ModelID !== modelId) continue;
      const name = typeof parsed.Name === 'string' && parsed.Name !== '' ? parsed.Name : entry.name;
      return { name, modelID: modelId, folderPath: subFolder, model: parsed };
    } catch (error) {
      console.error(`Error reading model directory ${entry.name}:`, errorText(error));
    }
  }
  return null;
}

const stripBom = (text: string) => (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);

export const useModelInfoStore = create<ModelInfoState>()((set) => ({
  currentModel: null,
  isLoading: false,
  error: null,
  async loadCurrentModel(modelId) {
    const generation = ++lookupGeneration;
    const settle = (record: ModelInfo | null) => {
      if (generation === lookupGeneration) set({ currentModel: record });
    };
    if (!modelId) return settle(null);
    const folder = useVtsFolderStore.getState();
    if (!isFolderGranted(folder)) {
      console.log('VTS folder not accessible, cannot load current model icon');
      return settle(null);
    }
    const path = folder.folderPath!;
    try {
      if (!(await exists(path))) {
        console.log('VTS folder no longer exists');
        return settle(null);
      }
      const record = await findModel(path, modelId);
      if (generation !== lookupGeneration) return;
      if (record) console.log(`Loaded current model for header icon: ${record.name}`);
      else console.log(`Current model with ID ${modelId} not found in VTS directory`);
      settle(record);
    } catch (error) {
      console.error('Error loading current model:', errorText(error));
      settle(null);
    }
  },
  clearCurrentModel() {
    // A lookup still running must not bring the record back.
    lookupGeneration++;
    set({ currentModel: null });
  },
  getModelHotkeys,
}));

setUnmountListener(() => useModelInfoStore.getState().clearCurrentModel());

export function resetModelInfoStore(): void {
  lookupGeneration++;
  useModelInfoStore.setState({ currentModel: null, isLoading: false, error: null });
}
