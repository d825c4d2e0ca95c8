import type { ComponentType } from 'react';
import type { LucideIcon } from '../components/ui/icons';
import { Keyboard, Move, Sparkles } from '../components/ui/icons';
import { HotkeysTab } from '../hotkeys/HotkeysTab';
import { EffectsPanel, PositionsPanel, type TabPanelProps } from './panels';

export type TabId = 'hotkeys' | 'model' | 'effects';

export interface TabDefinition {
  id: TabId;
  labelKey: string;
  icon: LucideIcon;
  Panel: ComponentType<TabPanelProps>;
}

export const TABS: readonly TabDefinition[] = [
  { id: 'hotkeys', labelKey: 'tabs.hotkeys', icon: Keyboard, Panel: HotkeysTab },
  { id: 'model', labelKey: 'tabs.positions', icon: Move, Panel: PositionsPanel },
  { id: 'effects', labelKey: 'tabs.vfx', icon: Sparkles, Panel: EffectsPanel },
];

export const DEFAULT_TAB: TabId = 'hotkeys';

export function isTabId(value: string): value is TabId {
  return TABS.some((tab) => tab.id === value);
}
