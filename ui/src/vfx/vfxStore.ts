// The VFX tab's effect presets, kept for the whole run and across restarts
// under "vts_vfx_store", with the rename state and the save field's text. The
// back end's effects-preset action applies them by id through applyPreset().
import { nextPresetId } from '../lib/presetIds';
import { createPersistedStore } from '../stores/persisted';
import type { PostProcessingData, PostProcessingOptions } from '../vts';
import { readEffects } from './effects';
import { parsePresetFile, presetDataFromEffects, presetValues, type EffectPresetData } from './presetData';

export interface EffectPreset {
  id: string;
  name: string;
  data: EffectPresetData;
  isDefault: boolean;
}

/** What applying a preset needs of the VTube Studio client. */
export interface EffectsClient {
  readonly isConnected: boolean;
  readonly postProcessingData: PostProcessingData | null;
  updatePostProcessing(options: PostProcessingOptions): void;
}

export const VFX_STORE_KEY = 'vts_vfx_store';
export const PRESET_FILE_SUFFIX = '.effects.json';
export const IMPORTED_SUFFIX = '_imported';
export const PRESET_FADE_TIME = 0.5;

interface VfxState {
  presets: EffectPreset[];
  editingPreset: string | null;
  editingName: string;
  newPresetName: string;
  addPreset(preset: EffectPreset): void;
  /** Appends a preset of what the list has switched on, with a fresh id; null when there is nothing to save. */
  savePreset(name: string, list: PostProcessingData | null): EffectPreset | null;
  updatePreset(id: string, changes: Partial<Omit<EffectPreset, 'id'>>): void;
  deletePreset(id: string): void;
  setEditingPreset(id: string | null): void;
  setEditingName(name: string): void;
  setNewPresetName(name: string): void;
  getActiveEffectsFromData(list: PostProcessingData | null): EffectPresetData;
  applyPreset(id: string, client: EffectsClient, quiet?: boolean): boolean;
  importPreset(text: string, fileName?: string): boolean;
  exportPreset(id: string): string | null;
}

type StoredFields = Pick<VfxState, 'presets' | 'editingPreset' | 'editingName' | 'newPresetName'>;

/** The file name without its ".effects.json" ending (any case), or null when it has another ending. */
export function presetNameOfFile(fileName: string): string | null {
  if (!fileName.toLowerCase().endsWith(PRESET_FILE_SUFFIX)) return null;
  return fileName.slice(0, fileName.length - PRESET_FILE_SUFFIX.length);
}

/** The download name of a preset's file. */
export function presetFileName(name: string): string {
  return `${name.trim() === '' ? 'vfx-preset' : name}${PRESET_FILE_SUFFIX}`;
}

function readPreset(value: unknown): EffectPreset | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const data = v.data as Record<string, unknown> | null;
  if (typeof v.id !== 'string' || typeof v.name !== 'string') return null;
  if (!data || typeof data !== 'object' || !Array.isArray(data.ConfigLists)) return null;
  return { id: v.id, name: v.name, data: data as EffectPresetData, isDefault: false };
}

function mergeStored(stored: Partial<StoredFields>, current: VfxState): VfxState {
  const next = { ...current };
  if (Array.isArray(stored.presets)) {
    const seen = new Set<string>();
    next.presets = stored.presets.flatMap((p) => {
      const preset = readPreset(p);
      if (!preset || seen.has(preset.id)) return [];
      seen.add(preset.id);
      return [preset];
    });
  }
  if (typeof stored.editingPreset === 'string' && next.presets.some((p) => p.id === stored.editingPreset)) {
    next.editingPreset = stored.editingPreset;
    if (typeof stored.editingName === 'string') next.editingName = stored.editingName;
  }
  if (typeof stored.newPresetName === 'string') next.newPresetName = stored.newPresetName;
  return next;
}

const countActive = (list: PostProcessingData | null) =>
  readEffects(list?.effects).filter((e) => e.effectIsActive).length;

export const useVFXStore = createPersistedStore<VfxState, StoredFields>(
  (set, get) => ({
    presets: [],
    editingPreset: null,
    editingName: '',
    newPresetName: '',

    addPreset(preset) {
      set({ presets: [...get().presets, preset] });
    },
    savePreset(name, list) {
      const trimmed = name.trim();
      if (!list || trimmed === '') return null;
      if (countActive(list) === 0) {
        console.warn('No active effects to save');
        return null;
      }
      const preset: EffectPreset = {
        id: nextPresetId(get().presets.map((p) => p.id)),
        name: trimmed,
        data: get().getActiveEffectsFromData(list),
        isDefault: false,
      };
      get().addPreset(preset);
      return preset;
    },
    updatePreset(id, changes) {
      set({ presets: get().presets.map((p) => (p.id === id ? { ...p, ...changes, id } : p)) });
    },
    deletePreset(id) {
      const editing = get().editingPreset === id;
      set({
        presets: get().presets.filter((p) => p.id !== id),
        ...(editing ? { editingPreset: null, editingName: '' } : {}),
      });
    },
    setEditingPreset(id) {
      if (id !== get().editingPreset) set({ editingPreset: id });
    },
    setEditingName(name) {
      if (name !== get().editingName) set({ editingName: name });
    },
    setNewPresetName(name) {
      if (name !== get().newPresetName) set({ newPresetName: name });
    },
    getActiveEffectsFromData(list) {
      return presetDataFromEffects(readEffects(list?.effects));
    },
    applyPreset(id, client, quiet = false) {
      const log = quiet ? () => undefined : console.log;
      const preset = get().presets.find((p) => p.id === id);
      if (!preset) {
        if (!quiet) console.warn('[VFXStore] Preset not found:', id);
        return false;
      }
      const list = client.postProcessingData;
      if (!client.isConnected || preset.data.ConfigLists.length === 0 || !list) {
        if (!quiet) console.warn('[VFXStore] Cannot apply preset - connection, data, or effects not available');
        return false;
      }
      const { values, unmapped } = presetValues(preset.data, readEffects(list.effects));
      for (const key of unmapped) {
        console.warn('No enumID found for config key:', key);
        console.warn('This suggests the effect may not be available or the preset file contains invalid keys');
      }
      if (values.length === 0) {
        console.warn('No valid configs found in preset - nothing to apply');
        return false;
      }
      try {
        client.updatePostProcessing({
          postProcessingOn: true,
          setPostProcessingValues: true,
          postProcessingValues: values,
          postProcessingFadeTime: PRESET_FADE_TIME,
          setAllOtherValuesToDefault: true,
          usingRestrictedEffects: false,
        });
      } catch (error) {
        console.error('[VFXStore] ❌ Failed to apply VFX effects preset:', preset.name, error);
        return false;
      }
      log('[VFXStore] ✅ Successfully applied VFX effects preset:', preset.name);
      return true;
    },
    importPreset(text, fileName) {
      let data: EffectPresetData | null;
      try {
        data = parsePresetFile(text);
      } catch (error) {
        console.error('Failed to import preset:', error);
        return false;
      }
      if (!data) return false;
      let name = 'Imported Preset';
      if (fileName !== undefined && fileName !== '') {
        const base = presetNameOfFile(fileName);
        if (base === null) {
          console.error('Only .effects.json files are allowed for import');
          return false;
        }
        name = base;
      }
      get().addPreset({
        id: nextPresetId(
          get().presets.map((p) => p.id),
          Date.now(),
          IMPORTED_SUFFIX,
        ),
        name,
        data,
        isDefault: false,
      });
      return true;
    },
    exportPreset(id) {
      const preset = get().presets.find((p) => p.id === id);
      if (!preset) return null;
      try {
        return JSON.stringify(preset.data, null, 2);
      } catch (error) {
        console.error('Failed to export preset:', error);
        return null;
      }
    },
  }),
  {
    name: VFX_STORE_KEY,
    partialize: ({ presets, editingPreset, editingName, newPresetName }) => ({
      presets,
      editingPreset,
      editingName,
      newPresetName,
    }),
    merge: mergeStored,
  },
);
