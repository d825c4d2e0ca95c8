import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Tooltip } from '../components/ui';
import { Printer, User } from '../components/ui/icons';
import { HotkeyButton } from '../hotkeys';
import { cn } from '../lib/cn';
import { useServiceRegistry } from '../services/registry';
import { useVtsConnectionStore, vtsService } from '../vts';
import { getModelHotkeys, hotkeyItemOf, type ModelHotkeyEntry } from '../vtsFolder';
import { useModelInfoStore } from '../vtsFolder';
import { useModelIcon } from './useModelIcon';

const ALL = '\u0000all';
const NO_FOLDER = '';

const folderOf = (entry: ModelHotkeyEntry) => (entry.Folder.trim() === '' ? NO_FOLDER : entry.Folder);
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The folders of the active hotkeys with their counts; the no-folder group sorts first. */
export function folderFilters(entries: readonly ModelHotkeyEntry[]): Array<{ folder: string; count: number }> {
  const counts = new Map<string, number>();
  for (const entry of entries) counts.set(folderOf(entry), (counts.get(folderOf(entry)) ?? 0) + 1);
  return [...counts.keys()].sort(byCodeUnits).map((folder) => ({ folder, count: counts.get(folder)! }));
}

const logClick = (hotkey: unknown) => console.log('Hotkey clicked:', hotkey);

function useDialogModelLookup() {
  const isConnected = useVtsConnectionStore((s) => s.isConnected);
  const modelId = useVtsConnectionStore((s) => s.modelId);
  useEffect(() => {
    if (isConnected && modelId) void useModelInfoStore.getState().loadCurrentModel(modelId);
    else if (!isConnected) useModelInfoStore.getState().clearCurrentModel();
  }, [isConnected, modelId]);
  useEffect(() => {
    if (!isConnected) return;
    const onLoaded = () => void useModelInfoStore.getState().loadCurrentModel(vtsService.modelId);
    vtsService.on('modelLoaded', onLoaded);
    return () => {
      vtsService.off('modelLoaded', onLoaded);
    };
  }, [isConnected]);
}

/** The model-information dialog's content: read-only, its buttons fire nothing. */
export function ModelInfoPanel() {
  const { t } = useTranslation();
  useDialogModelLookup();
  const modelName = useVtsConnectionStore((s) => s.modelName);
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const HotkeySheet = useServiceRegistry((s) => s.hotkeySheet);
  const icon = useModelIcon(currentModel, true);
  const [filter, setFilter] = useState(ALL);

  const hotkeys = useMemo(() => getModelHotkeys(currentModel), [currentModel]);
  const filters = useMemo(() => folderFilters(hotkeys), [hotkeys]);
  const shown = filter === ALL ? hotkeys : hotkeys.filter((h) => folderOf(h) === filter);

  const printButton = (
    <Button variant="outline" size="icon" aria-label={t('modelInfo.preview')} disabled={!HotkeySheet}>
      <Printer size={18} aria-hidden />
    </Button>
  );

  return (
    <div className="model-info-panel">
      <div className="model-info-top">
        <div className="model-info-identity">
          <span className="model-avatar model-avatar-large">
            {icon.url ? (
              <img
                src={icon.url}
                alt={`${currentModel?.name ?? modelName} icon`}
                onLoad={() => console.log('Model icon loaded successfully')}
                onError={() => {
                  console.log('Model icon failed to load');
                  icon.onError();
                }}
              />
            ) : (
              <User size={48} aria-hidden data-testid="model-icon-placeholder" />
            )}
          </span>
          <p className="model-info-name">{modelName || t('modelInfo.noModelLoaded')}</p>
        </div>
        {currentModel && (
          <Tooltip content={t('modelInfo.preview')}>
            {HotkeySheet ? (
              <span>
                <HotkeySheet trigger={printButton} />
              </span>
            ) : (
              <span>{printButton}</span>
            )}
          </Tooltip>
        )}
      </div>

      {!modelName && (
        <div className="notice">
          <p>{t('modelInfo.noModelInVTS')}</p>
          <p className="muted">{t('modelInfo.loadModelInVTS')}</p>
        </div>
      )}

      {currentModel && (
        <>
          <div className="model-info-filters">
            <span className="muted">{t('modelInfo.filterByFolder')}</span>
            <div className="model-info-filter-row">
              <Button
                size="sm"
                variant={filter === ALL ? 'default' : 'outline'}
                aria-pressed={filter === ALL}
                onClick={() => setFilter(ALL)}
              >
                {`${t('modelInfo.all')} (${hotkeys.length})`}
              </Button>
              {filters.map(({ folder, count }) => (
                <Button
                  key={folder}
                  size="sm"
                  variant={filter === folder ? 'default' : 'outline'}
                  aria-pressed={filter === folder}
                  onClick={() => setFilter(folder)}
                >
                  {`${folder === NO_FOLDER ? t('modelInfo.noFolder') : folder} (${count})`}
                </Button>
              ))}
            </div>
          </div>
          <h3 className="model-info-heading">{`${t('modelInfo.hotkeys')} (${shown.length})`}</h3>
          {shown.length === 0 ? (
            <div className="notice">{t('modelInfo.noHotkeysFound')}</div>
          ) : (
            <div className={cn('model-info-grid')}>
              {shown.map((entry) => (
                <HotkeyButton
                  key={entry.HotkeyID}
                  hotkey={hotkeyItemOf(entry)}
                  isConnected
                  onClick={logClick}
                  className="hotkey-rounded"
                  triggers={entry.Triggers}
                />
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}
