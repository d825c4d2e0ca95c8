// The VFX tab's presets in its sheet: save what is switched on now, import
// ".effects.json" files, and apply, rename, export or delete the presets.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Tooltip } from '../components/ui';
import { PresetListEmpty, PresetListHeader, PresetRenameField } from '../components/ui/PresetList';
import { Download, Pencil, Save, Trash2, Upload } from '../components/ui/icons';
import { downloadText } from '../lib/download';
import { errorText } from '../lib/errorText';
import { vtsService, type PostProcessingData } from '../vts';
import { readEffects } from './effects';
import { presetFileName, presetNameOfFile, useVFXStore, type EffectPreset } from './vfxStore';

export interface VFXPresetsProps {
  isConnected: boolean;
  data: PostProcessingData | null;
}

/** Imports the chosen files one after another; the results go to the console. */
export async function importPresetFiles(files: readonly File[]): Promise<void> {
  const taken = files.filter((f) => presetNameOfFile(f.name) !== null);
  if (taken.length === 0) {
    console.warn('No valid .effects.json files selected');
    return;
  }
  if (taken.length < files.length) {
    console.warn(`${files.length - taken.length} files were skipped (only .effects.json files are allowed)`);
  }
  let ok = 0;
  const errors: string[] = [];
  for (const file of taken) {
    let text: string;
    try {
      text = await file.text();
    } catch (error) {
      errors.push(`${file.name}: Failed to read file - ${errorText(error)}`);
      continue;
    }
    if (useVFXStore.getState().importPreset(text, file.name)) ok++;
    else errors.push(`${file.name}: Invalid preset format`);
  }
  console.log(`Import complete: ${ok} successful, ${errors.length} failed`);
  if (errors.length > 0) console.warn('Import errors:', errors);
}

function exportPreset(preset: EffectPreset): void {
  const text = useVFXStore.getState().exportPreset(preset.id);
  if (text === null) return;
  const name = presetFileName(preset.name);
  // Said only once the window has saved it (or why it could not).
  downloadText(name, text, 'application/json').then(
    (path) => console.log('[VFX] Preset exported:', path ?? name),
    (error: unknown) =>
      console.error('[VFX] Preset export failed:', name, error instanceof Error ? error.message : String(error)),
  );
}

export function VFXPresets({ isConnected, data }: VFXPresetsProps) {
  const { t } = useTranslation();
  const store = useVFXStore();
  const [editMode, setEditMode] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const activeCount = readEffects(data?.effects).filter((e) => e.effectIsActive).length;
  const canSave = store.newPresetName.trim() !== '' && activeCount > 0;

  const save = () => {
    if (!data || store.newPresetName.trim() === '') return;
    if (store.savePreset(store.newPresetName, data)) store.setNewPresetName('');
  };
  const apply = (preset: EffectPreset) =>
    useVFXStore
      .getState()
      .applyPreset(
        preset.id,
        { isConnected, postProcessingData: data, updatePostProcessing: (o) => vtsService.updatePostProcessing(o) },
        true,
      );
  const commitRename = () => {
    const name = store.editingName.trim();
    if (name === '' || store.editingPreset === null) return;
    store.updatePreset(store.editingPreset, { name });
    store.setEditingPreset(null);
    store.setEditingName('');
  };
  const cancelRename = () => {
    store.setEditingPreset(null);
    store.setEditingName('');
  };

  return (
    <>
      <div className="preset-card">
        <h3 className="preset-card-title">{t('vfx.saveCurrentEffects')}</h3>
        <p className="preset-summary">{t('vfx.currentActiveEffects', { count: activeCount })}</p>
        <div className="preset-row">
          <input
            className="preset-input"
            aria-label={t('vfx.enterPresetName')}
            placeholder={t('vfx.enterPresetName')}
            value={store.newPresetName}
            onChange={(e) => store.setNewPresetName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && save()}
          />
          <Tooltip content={t('vfx.save')}>
            <Button size="icon" aria-label={t('vfx.save')} disabled={!canSave} onClick={save}>
              <Save size={16} aria-hidden />
            </Button>
          </Tooltip>
          <Tooltip content={t('vfx.importTooltip')}>
            <Button
              variant="outline"
              size="icon"
              aria-label={t('vfx.import')}
              onClick={() => fileInput.current?.click()}
            >
              <Upload size={16} aria-hidden />
            </Button>
          </Tooltip>
          <input
            ref={fileInput}
            type="file"
            accept=".effects.json"
            multiple
            hidden
            data-testid="vfx-import-input"
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = '';
              void importPresetFiles(files);
            }}
          />
        </div>
      </div>
      <PresetListHeader
        label={t('vfx.presets')}
        count={store.presets.length}
        editMode={editMode}
        onEditModeChange={setEditMode}
      />
      {store.presets.length === 0 ? (
        <PresetListEmpty title={t('vfx.noPresetsSaved')} hint={t('vfx.saveFirstPreset')} />
      ) : (
        <ul className="preset-list">
          {store.presets.map((preset) => (
            <li key={preset.id} className="preset-row">
              {store.editingPreset === preset.id ? (
                <PresetRenameField
                  label={preset.name}
                  value={store.editingName}
                  onChange={store.setEditingName}
                  onCommit={commitRename}
                  onCancel={cancelRename}
                />
              ) : (
                <Button variant="outline" className="preset-name" disabled={!isConnected} onClick={() => apply(preset)}>
                  {preset.name}
                </Button>
              )}
              {editMode && store.editingPreset !== preset.id && (
                <>
                  <Button
                    variant="ghost"
                    size="icon-sm"
                    aria-label={`Rename ${preset.name}`}
                    onClick={() => {
                      store.setEditingPreset(preset.id);
                      store.setEditingName(preset.name);
                    }}
                  >
                    <Pencil size={14} aria-hidden />
                  </Button>
                  <Button
                    variant="ghost"
                    size="icon-sm"
                    aria-label={`Export ${preset.name}`}
                    onClick={() => exportPreset(preset)}
                  >
                    <Download size={14} aria-hidden />
                  </Button>
                </>
              )}
              {editMode && (
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={`Delete ${preset.name}`}
                  onClick={() => store.deletePreset(preset.id)}
                >
                  <Trash2 size={14} aria-hidden />
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
