import { ModelTab } from '../modelControl/ModelTab';
import { VFXTab } from '../vfx/VFXTab';
import type { TabPanelProps } from './tabs';

// Like the Hotkeys tab, the Positions and Effects tabs have nothing to show
// without VTube Studio: the header's connection state says what to do next.
export function PositionsPanel({ isConnected }: TabPanelProps) {
  return isConnected ? <ModelTab isConnected /> : null;
}

export function EffectsPanel({ isConnected }: TabPanelProps) {
  return isConnected ? <VFXTab isConnected /> : null;
}
