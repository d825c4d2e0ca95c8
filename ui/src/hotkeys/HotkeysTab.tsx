import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PageHeaderCard, Select } from '../components/ui';
import { Columns2, Columns3, FolderOpen, Keyboard, Square } from '../components/ui/icons';
import { useHotkeyStateInit } from './useHotkeyStateInit';
import { COLUMN_CHOICES, readGroupingMode, writeGroupingMode, type GroupingMode } from '../settings';
import { useColumnCount } from '../settings';
import { useVtsConnectionStore, vtsService } from '../vts';
import { isFolderGranted, useVtsFolderStore } from '../vtsFolder';
import { useModelInfoStore } from '../vtsFolder';
import { VtsFolderPicker } from '../vtsFolder';
import { HotkeyAccordion } from './HotkeyAccordion';
import { HotkeyGroupAccordion } from './HotkeyGroupAccordion';
import { sectionsByFolder } from './sections';
import { useFolderHotkeyLogic } from './useHotkeyLogic';
import './hotkeysTab.css';

const COLUMN_ICONS = { 1: Square, 2: Columns2, 3: Columns3 } as const;

function HeaderBar({
  columns,
  onColumnsChange,
  mode,
  onModeChange,
}: {
  columns: number;
  onColumnsChange(count: number): void;
  mode: GroupingMode;
  onModeChange(mode: GroupingMode): void;
}) {
  const { t } = useTranslation();
  const columnOptions = COLUMN_CHOICES.map((n) => {
    const Icon = COLUMN_ICONS[n];
    return {
      value: String(n),
      label: (
        <span className="select-option-with-icon">
          <Icon size={14} aria-hidden /> {n}
        </span>
      ),
    };
  });
  const modeLabel = (m: GroupingMode) => t(`hotkeys.groupBy.${m}`);
  return (
    <PageHeaderCard
      icon={Keyboard}
      title={t('hotkeys.title')}
      actions={
        <div className="hotkeys-controls">
          <label className="hotkeys-control">
            <span>{t('common.columns')}:</span>
            <Select
              ariaLabel={t('common.columns')}
              value={String(columns)}
              placeholder={String(columns)}
              onValueChange={(v) => onColumnsChange(Number.parseInt(v, 10))}
              options={columnOptions}
            />
          </label>
          <label className="hotkeys-control">
            <span>{t('hotkeys.groupBy.label')}</span>
            <Select
              ariaLabel={t('hotkeys.groupBy.label')}
              value={mode}
              onValueChange={(v) => onModeChange(v === 'folder' ? 'folder' : 'type')}
              options={(['type', 'folder'] as const).map((m) => ({ value: m, label: modeLabel(m) }))}
            />
          </label>
        </div>
      }
    />
  );
}

/** The Hotkeys tab: the current model's hotkeys by type or by the model file's folders. */
export function HotkeysTab({ isConnected }: { isConnected: boolean }) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<GroupingMode | null>(null);
  const [columns, setColumns] = useColumnCount('hotkeys');
  useEffect(() => setMode(readGroupingMode()), []);
  const changeMode = (next: GroupingMode) => {
    writeGroupingMode(next);
    setMode(next);
  };

  const connectionModelId = useVtsConnectionStore((s) => s.modelId);
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const folderPath = useVtsFolderStore((s) => s.folderPath);
  const hasPermission = useVtsFolderStore((s) => s.hasPermission);
  const folderUsable = useVtsFolderStore(isFolderGranted);

  // Folder grouping needs the model file of the current model.
  useEffect(() => {
    if (mode !== 'folder') return;
    const models = useModelInfoStore.getState();
    if (isConnected && connectionModelId) {
      console.log('VTS connected/model changed, loading for folder grouping');
      void models.loadCurrentModel(connectionModelId);
    } else if (!isConnected) {
      console.log('VTS disconnected, clearing current model');
      models.clearCurrentModel();
      return;
    }
    const onModelLoaded = () => {
      const id = vtsService.modelId;
      if (!id) return;
      console.log('Model loaded, refreshing for folder grouping');
      void useModelInfoStore.getState().loadCurrentModel(id);
    };
    vtsService.on('modelLoaded', onModelLoaded);
    return () => {
      vtsService.off('modelLoaded', onModelLoaded);
    };
  }, [isConnected, connectionModelId, mode]);

  useEffect(() => {
    if (!isConnected || !vtsService.modelId) return;
    return useVtsFolderStore.getState().onFolderMounted((path) => {
      console.log('Folder mounted, reloading current model data:', path);
      const id = vtsService.modelId;
      if (id) void useModelInfoStore.getState().loadCurrentModel(id);
    });
  }, [isConnected, connectionModelId]);

  const sections = useMemo(() => {
    if (mode !== 'folder' || !currentModel || !vtsService.modelId || !folderPath || !hasPermission) return [];
    console.log('Grouping hotkeys from current model');
    const entries = useModelInfoStore.getState().getModelHotkeys(currentModel);
    console.log(`Found ${entries.length} hotkeys in current model`);
    const grouped = sectionsByFolder(entries);
    console.log(`Grouped hotkeys into ${grouped.length} groups`);
    return grouped;
  }, [mode, currentModel, folderPath, hasPermission]);
  const folderList = useMemo(() => sections.flatMap((s) => s.hotkeys), [sections]);
  const { handleHotkeyClick } = useFolderHotkeyLogic(isConnected, mode ?? 'type', folderList);

  useHotkeyStateInit(isConnected, currentModel);

  if (mode === null) {
    return (
      <div className="hotkeys-placeholder">
        <Keyboard size={32} aria-hidden />
        <span>{t('hotkeys.title')}</span>
      </div>
    );
  }
  if (!isConnected) return null;

  const header = <HeaderBar columns={columns} onColumnsChange={setColumns} mode={mode} onModeChange={changeMode} />;
  let content;
  if (mode === 'type') {
    content = <HotkeyAccordion isConnected={isConnected} columns={columns} />;
  } else if (!folderUsable) {
    content = (
      <div className="hotkeys-folder-prompt">
        <FolderOpen size={40} aria-hidden />
        <h3>{t('hotkeys.folderGrouping.title')}</h3>
        <p className="muted">{t('hotkeys.folderGrouping.description')}</p>
        <VtsFolderPicker
          currentPath={folderPath}
          onPathSelected={(path) => void useVtsFolderStore.getState().setFolderPath(path)}
        />
      </div>
    );
  } else {
    content = (
      <HotkeyGroupAccordion
        sections={sections}
        columns={columns}
        isConnected={isConnected}
        onHotkeyClick={handleHotkeyClick}
      />
    );
  }
  return (
    <div className="panel-stack hotkeys-tab">
      {header}
      <div key={mode} className="hotkeys-content">
        {content}
      </div>
    </div>
  );
}
