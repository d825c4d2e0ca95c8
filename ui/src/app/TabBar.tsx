import { useTranslation } from 'react-i18next';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../components/ui';
import { DEFAULT_TAB, isTabId, TABS, type TabId } from './tabs';

export interface TabBarProps {
  activeTab: string;
  onTabChange(id: TabId): void;
  isConnected: boolean;
}

export function TabBar({ activeTab, onTabChange, isConnected }: TabBarProps) {
  const { t } = useTranslation();
  const selected: TabId = isTabId(activeTab) ? activeTab : DEFAULT_TAB;
  const active = TABS.find((tab) => tab.id === selected) ?? TABS[0]!;
  const { Panel } = active;
  return (
    <Tabs
      value={selected}
      onValueChange={(value) => {
        if (isTabId(value)) onTabChange(value);
      }}
      className="tab-bar"
    >
      <TabsList style={{ gridTemplateColumns: `repeat(${TABS.length}, minmax(0, 1fr))` }}>
        {TABS.map(({ id, labelKey, icon: Icon }) => (
          <TabsTrigger key={id} value={id} data-tab-id={id}>
            <Icon size={16} aria-hidden />
            <span>{t(labelKey)}</span>
          </TabsTrigger>
        ))}
      </TabsList>
      {/* Only the selected panel exists: leaving a tab unmounts it, so coming
          back runs its mount-time work again. */}
      <TabsContent key={selected} value={selected} forceMount>
        <Panel isConnected={isConnected} />
      </TabsContent>
    </Tabs>
  );
}
