import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { projectVersion } from '../../projectVersion';
import { changeLanguage } from '../i18n';
import { renderWithTexts } from '../test/render';
import { MainPage } from './MainPage';
import {
  registerHeader,
  registerHotkeyTimers,
  registerVtsClient,
  resetServiceRegistry,
  type VtsClientPort,
} from '../services/registry';
import { TabBar } from './TabBar';
import { TABS } from './tabs';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';

function vtsWithModel(modelId: string): VtsClientPort {
  return {
    shouldAutoConnect: () => false,
    connect: async () => {},
    disconnect: async () => {},
    isConnected: () => false,
    currentModelId: () => modelId,
    subscribeConnection: () => () => {},
    on: () => () => {},
  };
}

describe('tab bar', () => {
  afterEach(() => resetServiceRegistry());

  it('shows the three labels in order and selects the first tab for an unknown id', () => {
    renderWithTexts(<TabBar activeTab="nonsense" onTabChange={() => {}} isConnected={false} />);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Hotkeys', 'Positions', 'Effects']);
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');
  });

  it('mounts only the selected panel and mounts it afresh on return', async () => {
    const mounts: string[] = [];
    const original = TABS.map((t) => t.Panel);
    TABS.forEach((tab) => {
      (tab as { Panel: unknown }).Panel = function Probe() {
        useEffect(() => {
          mounts.push(tab.id);
        }, []);
        return <div data-testid={`panel-${tab.id}`} />;
      };
    });
    try {
      setBridge(new FakeBridge());
      renderWithTexts(<MainPage />);
      const user = userEvent.setup();
      expect(screen.getByTestId('panel-hotkeys')).toBeInTheDocument();
      expect(screen.queryByTestId('panel-model')).toBeNull();
      await user.click(screen.getByRole('tab', { name: 'Positions' }));
      expect(screen.queryByTestId('panel-hotkeys')).toBeNull();
      expect(screen.getByTestId('panel-model')).toBeInTheDocument();
      await user.click(screen.getByRole('tab', { name: 'Hotkeys' }));
      expect(mounts).toEqual(['hotkeys', 'model', 'hotkeys']);
    } finally {
      TABS.forEach((tab, i) => ((tab as { Panel: unknown }).Panel = original[i]));
    }
  });

  it('selects a tab from the keyboard', async () => {
    const onTabChange = vi.fn();
    renderWithTexts(<TabBar activeTab="hotkeys" onTabChange={onTabChange} isConnected={false} />);
    const user = userEvent.setup();
    await user.tab();
    await user.keyboard('{ArrowRight}');
    expect(onTabChange).toHaveBeenCalledWith('model');
  });

  it('clears the model’s animation marks when switching tabs, not when reselecting', async () => {
    setBridge(new FakeBridge());
    const clearAnimationStates = vi.fn();
    registerHotkeyTimers({ cleanupHotkeyTimers: () => {}, clearAnimationStates });
    registerVtsClient(vtsWithModel('model-7'));
    renderWithTexts(<MainPage />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'Hotkeys' }));
    expect(clearAnimationStates).not.toHaveBeenCalled();
    await user.click(screen.getByRole('tab', { name: 'Effects' }));
    expect(clearAnimationStates).toHaveBeenCalledWith('model-7');
  });

  it('shows the footer with the project version', () => {
    setBridge(new FakeBridge());
    renderWithTexts(<MainPage />);
    expect(screen.getByText('@2026 Orvadel')).toBeInTheDocument();
    expect(screen.getByText(`Version: ${projectVersion()}`)).toBeInTheDocument();
  });

  it('switches the labels at once when the language changes', async () => {
    const { i18n } = renderWithTexts(<TabBar activeTab="hotkeys" onTabChange={() => {}} isConnected={false} />);
    await act(() => changeLanguage('ja', i18n));
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['ホットキー', '位置', 'エフェクト']);
  });
});

describe('connection flag', () => {
  afterEach(() => resetServiceRegistry());

  it('follows the registered client and reaches the panels', async () => {
    setBridge(new FakeBridge());
    vi.spyOn(console, 'log').mockImplementation(() => {});
    let connected = false;
    const listeners = new Set<(c: boolean) => void>();
    registerVtsClient({
      ...vtsWithModel(''),
      isConnected: () => connected,
      subscribeConnection: (cb) => {
        listeners.add(cb);
        return () => listeners.delete(cb);
      },
    });
    renderWithTexts(<MainPage />);
    // The Hotkeys tab shows nothing at all while disconnected, its header bar once connected.
    await screen.findByRole('tab', { name: 'Hotkeys' });
    expect(screen.queryByRole('combobox', { name: 'Group By:' })).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('Disconnected');
    act(() => {
      connected = true;
      listeners.forEach((l) => l(true));
    });
    expect(await screen.findByRole('combobox', { name: 'Group By:' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Connected');
  });
});

describe('header slot', () => {
  afterEach(() => resetServiceRegistry());

  it('renders the registered header with the settings menu in it', () => {
    setBridge(new FakeBridge().handle('plugin:window|set_always_on_top', () => null));
    registerHeader(({ settingsMenu }) => <header data-testid="vts-header">{settingsMenu}</header>);
    renderWithTexts(<MainPage />);
    const header = screen.getByTestId('vts-header');
    expect(header).toContainElement(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
