// The position presets in the Positions tab's sheet: save the shown position
// under a name, move back to a preset with one press, rename and delete.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/ui';
import { PresetListEmpty, PresetListHeader, PresetRenameField } from '../components/ui/PresetList';
import { Pencil, Save, Trash2 } from '../components/ui/icons';
import { vtsService } from '../vts';
import { shownPosition, useModelControlStore, type PositionPreset } from './modelControlStore';
import { moveModel } from './QuickControls';

export function PositionPresets() {
  const { t } = useTranslation();
  const shown = useModelControlStore(shownPosition);
  const presets = useModelControlStore((s) => s.presetPositions);
  const [name, setName] = useState('');
  const [editMode, setEditMode] = useState(false);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);

  const save = () => {
    if (!shown) return;
    if (useModelControlStore.getState().savePreset(name, shown)) setName('');
  };
  const apply = (preset: PositionPreset) => {
    if (!vtsService.isConnected) {
      console.log('Not connected, cannot move model from preset');
      return;
    }
    useModelControlStore.getState().setLocalPosition(preset.position);
    moveModel({ ...preset.position });
  };
  const commitRename = () => {
    if (!renaming || renaming.text.trim() === '') return;
    useModelControlStore.getState().updatePreset(renaming.id, { name: renaming.text.trim() });
    setRenaming(null);
  };

  return (
    <>
      {shown && (
        <div className="preset-card">
          <h3 className="preset-card-title">{t('modelControl.saveCurrentPosition')}</h3>
          <p className="preset-summary" data-testid="position-summary">
            X: {shown.positionX.toFixed(3)}, Y: {shown.positionY.toFixed(3)}, {t('modelControl.rotation')}:{' '}
            {shown.rotation.toFixed(1)}°, {t('modelControl.size')}: {shown.size.toFixed(1)}
          </p>
          <div className="preset-row">
            <input
              className="preset-input"
              aria-label={t('modelControl.enterPresetName')}
              placeholder={t('modelControl.enterPresetName')}
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && save()}
            />
            <Button size="sm" disabled={name.trim() === ''} onClick={save}>
              <Save size={14} aria-hidden /> {t('modelControl.save')}
            </Button>
          </div>
        </div>
      )}
      <PresetListHeader
        label={t('modelControl.presets')}
        count={presets.length}
        editMode={editMode}
        onEditModeChange={setEditMode}
      />
      {presets.length === 0 ? (
        <PresetListEmpty title={t('modelControl.noPresetsSaved')} hint={t('modelControl.saveFirstPreset')} />
      ) : (
        <ul className="preset-list">
          {presets.map((preset) => (
            <li key={preset.id} className="preset-row">
              {renaming?.id === preset.id ? (
                <PresetRenameField
                  label={preset.name}
                  value={renaming.text}
                  onChange={(text) => setRenaming({ id: preset.id, text })}
                  onCommit={commitRename}
                  onCancel={() => setRenaming(null)}
                />
              ) : (
                <Button variant="outline" className="preset-name" onClick={() => apply(preset)}>
                  {preset.name}
                </Button>
              )}
              {editMode && renaming?.id !== preset.id && (
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={`Rename ${preset.name}`}
                  onClick={() => setRenaming({ id: preset.id, text: preset.name })}
                >
                  <Pencil size={14} aria-hidden />
                </Button>
              )}
              {editMode && (
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={`Delete ${preset.name}`}
                  onClick={() => {
                    useModelControlStore.getState().deletePreset(preset.id);
                    if (renaming?.id === preset.id) setRenaming(null);
                  }}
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
