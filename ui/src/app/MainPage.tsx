import { Suspense, useCallback, useState } from 'react';
import { lazyArea } from '../components/ui';
import { isSourcePageId, type SourcePageId } from '../deviceSources/sourcePages';
import { VtsGraphIntegration } from '../graph/VtsGraphIntegration';
import { TwitchEventSubGraphTriggers } from '../twitch/TwitchEventSubGraphTriggers';
import { TwitchPanel } from '../twitch/TwitchPanel';
import { AppFooter } from './AppFooter';
import { AppHeader, HeaderNotices } from './PlaceholderHeader';
import { SettingsMenu } from '../settings/SettingsMenu';
import { hotkeyTimers, useServiceRegistry, useVtsConnected, vtsClient } from '../services/registry';
import { TabBar } from './TabBar';
import { DEFAULT_TAB, type TabId } from './tabs';
import { useAutomationHook } from './automation';

// The Parameters tab loads when it is first opened.
const ParametersTab = lazyArea(
  'The Parameters tab',
  async () => (await import('../deviceSources/ParametersTab')).ParametersTab,
);

// It follows the graph store, which comes with the areas loaded when first
// needed, and is drawn once they are there; it shows nothing of its own.
const GraphTriggerHighlighter = lazyArea(
  'The graph highlighter',
  async () => (await import('../graph/GraphTriggerHighlighter')).GraphTriggerHighlighter,
);

// Stands where the Parameters tab's header will stand while the tab loads.
function PendingParameters() {
  return (
    <div className="parameters-tab" aria-busy="true">
      <header className="parameters-header">
        <h2>VTS Parameters</h2>
      </header>
      <div className="area-pending" />
    </div>
  );
}

export function MainPage() {
  const isConnected = useVtsConnected();
  const [activeTab, setActiveTab] = useState<TabId>(DEFAULT_TAB);
  const Header = useServiceRegistry((s) => s.header);
  const ModelIcon = useServiceRegistry((s) => s.modelIcon);
  const laterAreasLoaded = useServiceRegistry((s) => s.laterAreasLoaded);
  // The Parameters tab, open on this page; it has no tab-bar button.
  const [parameters, setParameters] = useState<{ page: SourcePageId } | null>(null);
  const openParameters = useCallback((page?: string) => {
    setParameters({ page: isSourcePageId(page) ? page : 'custom-parameter' });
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
      {laterAreasLoaded && (
        <Suspense fallback={null}>
          <GraphTriggerHighlighter />
        </Suspense>
      )}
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
          <Suspense fallback={isConnected ? <PendingParameters /> : null}>
            <ParametersTab
              key={parameters.page}
              isConnected={isConnected}
              initialPage={parameters.page}
              onClose={closeParameters}
            />
          </Suspense>
        ) : (
          <TabBar activeTab={activeTab} onTabChange={onTabChange} isConnected={isConnected} />
        )}
        <TwitchPanel />
        <AppFooter />
      </div>
    </main>
  );
}
