import { useTranslation } from 'react-i18next';
import { CardContainer, PageHeaderCard } from '../components/ui';
import { Move, Sparkles, Unplug, type LucideIcon } from '../components/ui/icons';
import { ModelTab } from '../modelControl/ModelTab';
import { VFXTab } from '../vfx/VFXTab';
import type { TabPanelProps } from './tabs';

// Frames of the Positions and Effects tabs until their own areas replace them: each shows its
// header and, while disconnected, what the user has to do next.
function PanelFrame({
  icon,
  titleKey,
  disconnectedKey,
  isConnected,
}: TabPanelProps & { icon: LucideIcon; titleKey: string; disconnectedKey: string }) {
  const { t } = useTranslation();
  return (
    <div className="panel-stack">
      <PageHeaderCard icon={icon} title={t(titleKey)} />
      {!isConnected && (
        <CardContainer variant="bordered" spacing="loose" className="empty-state">
          <Unplug size={28} aria-hidden className="empty-state-icon" />
          <p>{t(disconnectedKey)}</p>
        </CardContainer>
      )}
    </div>
  );
}

export function PositionsPanel({ isConnected }: TabPanelProps) {
  if (isConnected) return <ModelTab isConnected />;
  return (
    <PanelFrame
      icon={Move}
      titleKey="modelControl.title"
      disconnectedKey="modelControl.connectToControlModel"
      isConnected={isConnected}
    />
  );
}

export function EffectsPanel({ isConnected }: TabPanelProps) {
  if (isConnected) return <VFXTab isConnected />;
  return (
    <PanelFrame icon={Sparkles} titleKey="vfx.title" disconnectedKey="vfx.connectToVTS" isConnected={isConnected} />
  );
}
