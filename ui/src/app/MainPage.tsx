import { useCallback, useState } from 'react';
import { ParametersTab, SOURCE_PAGES, type SourcePageId } from '../deviceSources/ParametersTab';
import { GraphTriggerHighlighter } from '../graph/GraphTriggerHighlighter';
import { VtsGraphIntegration } from '../graph/VtsGraphIntegration';
import { TwitchEventSubGraphTriggers } from '../twitch/TwitchEventSubGraphTriggers';
import { AppFooter } from './AppFooter';
import { AppHeader, HeaderNotices } from './PlaceholderHeader';
import { SettingsMenu } from '../settings/SettingsMenu';
import { hotkeyTimers, useServiceRegistry, useVtsConnected, vtsClient } from '../services/registry';
import { TabBar } from './TabBar';
import { DEFAULT_TAB, type TabId } from './tabs';
import { useAutomationHook } from './automation';

export function MainPage() {
  const isConnected = useVtsConnected();
  const [activeTab, setActiveTab] = useState<TabId>(DEFAULT_TAB);
  const Header = useServiceRegistry((s) => s.header);
  const ModelIcon = useServiceRegistry((s) => s.modelIcon);
  // The Parameters tab, open on this page; it has no tab-bar button.
  const [parameters, setParameters] = useState<{ page: SourcePageId } | null>(null);
  const openParameters = useCallback((page?: string) => {
    const known = SOURCE_PAGES.find((p) => p.id === page);
    setParameters({ page: known?.id ?? 'custom-parameter' });
  }, []);
  const closeParameters = useCallback(() => setParameters(null), []);
  useAutomationHook({ openParameters, closeParameters });

  const onTabChange = (id: TabId) => {
    const modelId = vtsClient()?.currentModelId() ?? '';
    if (modelId !== '' && id !== activeTab) hotkeyTimers()?.clearAnimationStates(modelId);
    setActiveTab(id);
  };

  return (
    <main className="main-page">
      <VtsGraphIntegration isConnected={isConnected} />
      <GraphTriggerHighlighter />
      <TwitchEventSubGraphTriggers isConnected={isConnected} />
      {/* The VTube Studio area supplies the real header; until it registers,
          a plain one holds the settings menu. */}
      {Header ? null : <HeaderNotices />}
      <div className="main-column">
        {Header ? (
          <Header settingsMenu={<SettingsMenu />} modelIcon={ModelIcon ? <ModelIcon /> : undefined} />
        ) : (
          <AppHeader />
        )}
        {parameters ? (
          <ParametersTab
            key={parameters.page}
            isConnected={isConnected}
            initialPage={parameters.page}
            onClose={closeParameters}
          />
        ) : (
          <TabBar activeTab={activeTab} onTabChange={onTabChange} isConnected={isConnected} />
        )}
        <AppFooter />
      </div>
    </main>
  );
}
