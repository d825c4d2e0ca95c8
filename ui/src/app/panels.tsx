import { Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { lazyArea, PageHeaderCard } from '../components/ui';
import { Move, Sparkles } from '../components/ui/icons';

// What the tab bar hands every tab's panel. It lives here, not in tabs.ts,
// which imports these panels, so that the two never import each other.
export interface TabPanelProps {
  isConnected: boolean;
}

// The Positions and Effects tabs load when first shown. Until then their
// header card stands where it will stand, above the room their content takes,
// so nothing moves when it arrives.
const ModelTab = lazyArea('The Positions tab', async () => (await import('../modelControl/ModelTab')).ModelTab);
const VFXTab = lazyArea('The Effects tab', async () => (await import('../vfx/VFXTab')).VFXTab);

function PendingTab({ className, icon, title }: { className: string; icon: typeof Move; title: string }) {
  return (
    <div className={`panel-stack ${className}`} aria-busy="true">
      <PageHeaderCard icon={icon} title={title} />
      <div className="area-pending" />
    </div>
  );
}

// Like the Hotkeys tab, the Positions and Effects tabs have nothing to show
// without VTube Studio: the header's connection state says what to do next.
export function PositionsPanel({ isConnected }: TabPanelProps) {
  const { t } = useTranslation();
  if (!isConnected) return null;
  return (
    <Suspense fallback={<PendingTab className="model-tab" icon={Move} title={t('modelControl.title')} />}>
      <ModelTab isConnected />
    </Suspense>
  );
}

export function EffectsPanel({ isConnected }: TabPanelProps) {
  const { t } = useTranslation();
  if (!isConnected) return null;
  return (
    <Suspense fallback={<PendingTab className="vfx-tab" icon={Sparkles} title={t('vfx.title')} />}>
      <VFXTab isConnected />
    </Suspense>
  );
}
