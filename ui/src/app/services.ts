import { useCallback, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { create } from 'zustand';

/**
 * What the frame needs of the VTube Studio client. The client registers an
 * implementation with registerVtsClient(); the frame never imports the client.
 */
export interface VtsClientPort {
  /** The stored "was connected" flag is "true" and a plugin token is held. */
  shouldAutoConnect(): boolean | Promise<boolean>;
  /** Connects to the given address, or to the stored one when none is given. */
  connect(url?: string): Promise<void>;
  disconnect(): Promise<void>;
  isConnected(): boolean;
  /** The current model's id, "" when no model is loaded. */
  currentModelId(): string;
  /** Calls back on every change of the connection flag; returns the unsubscribe. */
  subscribeConnection(callback: (connected: boolean) => void): () => void;
  /** The client's own events ("hotkeyTriggered", "modelLoaded", "trackingStatusChanged"). */
  on(event: string, listener: (data: unknown) => void): () => void;
}

/** What the frame needs of the hotkey buttons' timers. */
export interface HotkeyTimersPort {
  cleanupHotkeyTimers(): void;
  clearAnimationStates(modelId: string): void;
}

/**
 * Carries out one kind of the back end's "vts_request" (hotkey, model change,
 * position preset, effects preset, model move); each area registers its own.
 */
export type VtsRequestHandler = (data: Record<string, unknown>) => Promise<void> | void;

interface Registry {
  vts: VtsClientPort | null;
  hotkeys: HotkeyTimersPort | null;
  vtsRequestHandlers: Readonly<Record<string, VtsRequestHandler>>;
  /** The VTube Studio folder section of the folder permissions dialog. */
  folderSection: ComponentType | null;
  /** The header of the main page (notices and header row), given the settings menu to place. */
  header: ComponentType<HeaderSlotProps> | null;
}

export interface HeaderSlotProps {
  settingsMenu: ReactNode;
}

const initial: Registry = { vts: null, hotkeys: null, vtsRequestHandlers: {}, folderSection: null, header: null };

export const useServiceRegistry = create<Registry>(() => ({ ...initial }));

export function registerVtsClient(port: VtsClientPort): () => void {
  useServiceRegistry.setState({ vts: port });
  return () => {
    if (useServiceRegistry.getState().vts === port) useServiceRegistry.setState({ vts: null });
  };
}

export function registerHotkeyTimers(port: HotkeyTimersPort): () => void {
  useServiceRegistry.setState({ hotkeys: port });
  return () => {
    if (useServiceRegistry.getState().hotkeys === port) useServiceRegistry.setState({ hotkeys: null });
  };
}

export function registerVtsRequestHandler(type: string, handler: VtsRequestHandler): () => void {
  useServiceRegistry.setState((s) => ({ vtsRequestHandlers: { ...s.vtsRequestHandlers, [type]: handler } }));
  return () => {
    useServiceRegistry.setState((s) => {
      if (s.vtsRequestHandlers[type] !== handler) return s;
      const { [type]: _removed, ...rest } = s.vtsRequestHandlers;
      return { vtsRequestHandlers: rest };
    });
  };
}

export function registerFolderSection(component: ComponentType): () => void {
  useServiceRegistry.setState({ folderSection: component });
  return () => {
    if (useServiceRegistry.getState().folderSection === component) useServiceRegistry.setState({ folderSection: null });
  };
}

export function registerHeader(component: ComponentType<HeaderSlotProps>): () => void {
  useServiceRegistry.setState({ header: component });
  return () => {
    if (useServiceRegistry.getState().header === component) useServiceRegistry.setState({ header: null });
  };
}

export function vtsClient(): VtsClientPort | null {
  return useServiceRegistry.getState().vts;
}

export function hotkeyTimers(): HotkeyTimersPort | null {
  return useServiceRegistry.getState().hotkeys;
}

export function resetServiceRegistry(): void {
  useServiceRegistry.setState({ ...initial }, true);
}

const noSubscription = () => () => {};

/** The VTube Studio connection flag, false while no client is registered. */
export function useVtsConnected(): boolean {
  const vts = useServiceRegistry((s) => s.vts);
  const subscribe = useCallback(
    (onChange: () => void) => (vts ? vts.subscribeConnection(() => onChange()) : noSubscription()),
    [vts],
  );
  return useSyncExternalStore(subscribe, () => (vts ? vts.isConnected() : false));
}
