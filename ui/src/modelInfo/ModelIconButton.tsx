import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Dialog, DialogContent, DialogDescription, DialogTitle, DialogTrigger, Tooltip } from '../components/ui';
import { User } from '../components/ui/icons';
import { cn } from '../lib/cn';
import { useVtsConnectionStore, vtsService } from '../vts';
import { isFolderGranted, useVtsFolderStore } from '../vtsFolder';
import { useModelInfoStore } from '../vtsFolder';
import { VtsFolderPicker } from '../vtsFolder';
import { ModelInfoPanel } from './ModelInfoPanel';
import { useModelIcon } from './useModelIcon';
import './modelInfo.css';

export const MOUNTED_NOT_CONNECTED = 'VTS folder mounted but not connected to WebSocket';

export function VTSStatusBadge({ granted, connected }: { granted: boolean; connected: boolean }) {
  const { t } = useTranslation();
  const [tone, tip] = !granted
    ? ['amber', t('vtsFolder.vtsNotConnectedTooltip')]
    : connected
      ? ['green', t('vtsFolder.vtsConnectedTooltip')]
      : ['grey', MOUNTED_NOT_CONNECTED];
  return (
    <Tooltip content={tip}>
      <span
        className={cn('vts-status-badge', `vts-status-${tone}`)}
        data-testid="vts-status-badge"
        data-tone={tone}
        aria-label={tip}
        role="img"
      />
    </Tooltip>
  );
}

export function ModelAvatar({ size, glyph, showIcon }: { size: number; glyph: number; showIcon: boolean }) {
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const modelName = useVtsConnectionStore((s) => s.modelName);
  const icon = useModelIcon(currentModel);
  return (
    <span className="model-avatar" style={{ width: size, height: size }}>
      {showIcon && icon.url ? (
        <img src={icon.url} alt={`${currentModel?.name ?? modelName} icon`} onError={icon.onError} />
      ) : (
        <User size={glyph} aria-hidden data-testid="model-icon-placeholder" />
      )}
    </span>
  );
}

// Looks the current model up whenever VTube Studio reports one, for as long as the header shows.
function useHeaderModelLookup(isConnected: boolean) {
  const modelName = useVtsConnectionStore((s) => s.modelName);
  useEffect(() => {
    const models = useModelInfoStore.getState();
    if (isConnected && vtsService.modelId) {
      console.log('VTS connected/model changed, loading model for header icon');
      void models.loadCurrentModel(vtsService.modelId);
    } else if (!isConnected) {
      console.log('VTS disconnected, clearing current model');
      models.clearCurrentModel();
    }
  }, [isConnected, modelName]);
  // The client drops every listener when a connection ends; this one comes back with the next.
  useEffect(() => {
    if (!isConnected) return;
    const onLoaded = () => {
      console.log('Model loaded, refreshing header icon');
      void useModelInfoStore.getState().loadCurrentModel(vtsService.modelId);
    };
    vtsService.on('modelLoaded', onLoaded);
    return () => {
      vtsService.off('modelLoaded', onLoaded);
    };
  }, [isConnected]);
  useEffect(() => {
    if (!isConnected) return;
    return useVtsFolderStore.getState().onFolderMounted((path) => {
      console.log('Folder mounted, reloading current model data for header:', path);
      if (vtsService.modelId) void useModelInfoStore.getState().loadCurrentModel(vtsService.modelId);
    });
  }, [isConnected]);
}

/** The header's round model icon with its status dot. */
export function ModelIconButton() {
  const { t } = useTranslation();
  const isConnected = useVtsConnectionStore((s) => s.isConnected);
  const granted = useVtsFolderStore(isFolderGranted);
  const setFolderPath = useVtsFolderStore((s) => s.setFolderPath);
  useHeaderModelLookup(isConnected);

  const avatar = <ModelAvatar size={40} glyph={20} showIcon={isConnected} />;
  let button;
  if (!granted) {
    button = (
      <VtsFolderPicker
        onPathSelected={(path) => void setFolderPath(path)}
        trigger={
          <button type="button" className="model-icon-button" aria-label={t('vtsFolder.selectVTSFolder')}>
            {avatar}
          </button>
        }
      />
    );
  } else if (isConnected) {
    button = (
      <Dialog>
        <DialogTrigger asChild>
          <button type="button" className="model-icon-button" aria-label={t('modelInfo.title')}>
            {avatar}
          </button>
        </DialogTrigger>
        <DialogContent size="full" className="model-info-dialog">
          <DialogTitle>{t('modelInfo.title')}</DialogTitle>
          <DialogDescription className="sr-only">{t('modelInfo.description')}</DialogDescription>
          <ModelInfoPanel />
        </DialogContent>
      </Dialog>
    );
  } else {
    button = (
      <button
        type="button"
        className="model-icon-button"
        disabled
        title={MOUNTED_NOT_CONNECTED}
        aria-label={MOUNTED_NOT_CONNECTED}
      >
        <ModelAvatar size={40} glyph={20} showIcon={false} />
      </button>
    );
  }
  return (
    <div className="model-icon-wrap">
      {button}
      <VTSStatusBadge granted={granted} connected={isConnected} />
    </div>
  );
}
