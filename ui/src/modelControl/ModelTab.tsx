// The Positions tab: the model's position controls and its presets' sheet.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { PageHeaderCard } from '../components/ui';
import { PresetSheet } from '../components/ui/PresetSheet';
import { Move } from '../components/ui/icons';
import { vtsService } from '../vts';
import { PositionPresets } from './PositionPresets';
import { QuickControls } from './QuickControls';
import './modelControl.css';

// A second position request shortly after showing, once the tab is drawn.
export const SECOND_REFRESH_MS = 50;

export function ModelTab({ isConnected }: { isConnected: boolean }) {
  const { t } = useTranslation();
  useEffect(() => {
    if (!isConnected) return;
    const timer = setTimeout(() => vtsService.forceRefreshModelPosition(), SECOND_REFRESH_MS);
    return () => clearTimeout(timer);
  }, [isConnected]);
  return (
    <div className="panel-stack model-tab">
      <PageHeaderCard icon={Move} title={t('modelControl.title')} />
      <div className="position-fade">
        <QuickControls isConnected={isConnected} />
      </div>
      <PresetSheet title={t('modelControl.positionPresets')} description={t('modelControl.positionPresetsDescription')}>
        <PositionPresets />
      </PresetSheet>
    </div>
  );
}
