// The page's one service registry. Feature areas plug into the frame and into
// each other here: the VTube Studio client registers its port, the hotkey
// buttons their timers, each area the "vts_request" actions it carries out,
// and the areas that the VTube Studio connection starts and stops their
// dependents. Nobody imports another area to reach it; until an area has
// registered, its port is null or its dependents fail with a clear
// "… is not available" error, which the callers log before they go on.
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

/** What the frame and the disconnection need of the hotkey buttons' timers. */
export interface HotkeyTimersPort {
  cleanupHotkeyTimers(): void;
  clearAnimationStates(modelId: string): void;
}

/**
 * Carries out one kind of the back end's "vts_request" (hotkey, model change,
 * position preset, effects preset, model move); each area registers its own.
 */
export type VtsRequestHandler = (data: Record<string, unknown>) => Promise<void> | void;

export interface HeaderSlotProps {
  settingsMenu: ReactNode;
  /** The model icon with its status dot, when the model-information area has registered it. */
  modelIcon?: ReactNode;
}

/** The printable hotkey sheet's dialog, opened by the given trigger. */
export type HotkeySheetDialog = ComponentType<{ trigger: ReactNode }>;

// ---- the areas that the VTube Studio connection starts and stops ----------

export interface ParameterRelay {
  initialize(): Promise<void>;
  cleanup(): void;
  handleVTSResponse(messageType: string, data: unknown): void | Promise<void>;
}

export interface SourceStore {
  isMonitoring(): boolean;
  startMonitoring(): Promise<void>;
}

export interface ControllerSettings {
  isGamepadEnabled(): boolean;
  isHardwareEnabled(): boolean;
  isTimeEnabled(): boolean;
  isAudioEnabled(): boolean;
}

export interface ParameterSources {
  controllerSettings: ControllerSettings;
  gamepad: SourceStore;
  hardware: SourceStore;
  time: SourceStore;
  audio: SourceStore;
}

export interface ObsConnectionSettings {
  host: string;
  port: number;
  password: string | null;
}

export interface VtsDependents {
  // Loaded on demand, the first time it is needed (see parameterRelay()).
  loadParameterRelay(): Promise<ParameterRelay>;
  modelControl: {
    initializeModelControlStore(): void | Promise<void>;
    cleanupEventHandlers(): void;
  };
  graph: {
    activateGraph(): Promise<void>;
    deactivateGraph(): Promise<void>;
  };
  obs: {
    getConnectionSettings(): Promise<ObsConnectionSettings>;
    // Connected now or at some time before.
    hasBeenConnected(): boolean;
  };
  twitch: {
    // False when the user switched EventSub off: it is not started then.
    isEventSubEnabled(): boolean;
    // Access token and user id when signed in with both and the token has
    // been checked with Twitch (and renewed when it had expired), else null.
    getEventSubCredentials(): Promise<{ accessToken: string; userId: string } | null>;
    // The sequences started EventSub with this token, or stopped it.
    eventSubStarted(accessToken: string): void;
    eventSubStopped(): void;
    isSignedInWithToken(): Promise<boolean>;
  };
  loadParameterSources(): Promise<ParameterSources>;
  manualControl: {
    loadControllers(): Promise<void>;
  };
  effects: {
    clearEffectsData(): void;
  };
}

export class ServiceUnavailableError extends Error {
  constructor(area: string) {
    super(`${area} is not available`);
    this.name = 'ServiceUnavailableError';
  }
}

function unavailable(area: string): never {
  throw new ServiceUnavailableError(area);
}

function defaultDependents(): VtsDependents {
  return {
    loadParameterRelay: async () => unavailable('Parameter relay'),
    modelControl: {
      initializeModelControlStore: () => unavailable('Model control store'),
      cleanupEventHandlers: () => unavailable('Model control store'),
    },
    graph: {
      activateGraph: async () => unavailable('Graph store'),
      deactivateGraph: async () => unavailable('Graph store'),
    },
    obs: {
      getConnectionSettings: async () => unavailable('OBS settings store'),
      hasBeenConnected: () => unavailable('OBS settings store'),
    },
    twitch: {
      isEventSubEnabled: () => unavailable('Twitch sign-in store'),
      getEventSubCredentials: async () => unavailable('Twitch sign-in store'),
      eventSubStarted: () => unavailable('Twitch sign-in store'),
      eventSubStopped: () => unavailable('Twitch sign-in store'),
      isSignedInWithToken: async () => unavailable('Twitch sign-in store'),
    },
    loadParameterSources: async () => unavailable('Parameter source stores'),
    manualControl: {
      loadControllers: async () => unavailable('Custom controller store'),
    },
    effects: {
      clearEffectsData: () => unavailable('Effects store'),
    },
  };
}

// ---- the registry ----------------------------------------------------------

interface Registry {
  vts: VtsClientPort | null;
  hotkeys: HotkeyTimersPort | null;
  vtsRequestHandlers: Readonly<Record<string, VtsRequestHandler>>;
  /** The VTube Studio folder section of the folder permissions dialog. */
  folderSection: ComponentType | null;
  /** The header of the main page (notices and header row), given the settings menu to place. */
  header: ComponentType<HeaderSlotProps> | null;
  /** The header's model icon. */
  modelIcon: ComponentType | null;
  hotkeySheet: HotkeySheetDialog | null;
  dependents: VtsDependents;
  /** The areas loaded when first needed have registered (true when there are none). */
  laterAreasLoaded: boolean;
}

const initial = (): Registry => ({
  vts: null,
  hotkeys: null,
  vtsRequestHandlers: {},
  folderSection: null,
  header: null,
  modelIcon: null,
  hotkeySheet: null,
  dependents: defaultDependents(),
  laterAreasLoaded: true,
});

export const useServiceRegistry = create<Registry>(() => initial());

// The relay once loaded; forgotten when loading fails or the loader changes.
let relayLoading: Promise<ParameterRelay> | null = null;

function registerSlot<K extends 'vts' | 'hotkeys' | 'folderSection' | 'header' | 'modelIcon' | 'hotkeySheet'>(
  key: K,
  value: NonNullable<Registry[K]>,
): () => void {
  useServiceRegistry.setState({ [key]: value } as Pick<Registry, K>);
  return () => {
    if (useServiceRegistry.getState()[key] === value) {
      useServiceRegistry.setState({ [key]: null } as Pick<Registry, K>);
    }
  };
}

export const registerVtsClient = (port: VtsClientPort) => registerSlot('vts', port);
export const registerHotkeyTimers = (port: HotkeyTimersPort) => registerSlot('hotkeys', port);
export const registerFolderSection = (component: ComponentType) => registerSlot('folderSection', component);
export const registerHeader = (component: ComponentType<HeaderSlotProps>) => registerSlot('header', component);
export const registerModelIcon = (component: ComponentType) => registerSlot('modelIcon', component);
export const registerHotkeySheet = (component: HotkeySheetDialog) => registerSlot('hotkeySheet', component);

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

type DeepPartial<T> = { [K in keyof T]?: T[K] extends (...args: never[]) => unknown ? T[K] : Partial<T[K]> };

/** Installs an area's share of the dependents; groups merge with what is there. */
export function provideVtsDependents(parts: DeepPartial<VtsDependents>): void {
  const next = { ...useServiceRegistry.getState().dependents } as Record<string, unknown>;
  for (const [key, value] of Object.entries(parts)) {
    if (value === undefined) continue;
    const previous = next[key];
    next[key] =
      typeof value === 'function' || typeof previous !== 'object' || previous === null
        ? value
        : { ...(previous as object), ...(value as object) };
  }
  if (parts.loadParameterRelay) relayLoading = null;
  useServiceRegistry.setState({ dependents: next as unknown as VtsDependents });
}

export function vtsClient(): VtsClientPort | null {
  return useServiceRegistry.getState().vts;
}

export function hotkeyTimers(): HotkeyTimersPort | null {
  return useServiceRegistry.getState().hotkeys;
}

export function vtsDependents(): VtsDependents {
  return useServiceRegistry.getState().dependents;
}

// ---- areas loaded when first needed ----------------------------------------

// The areas that the first screen does not show (the connection's dependents,
// the back end's preset actions) are a chunk of their own, loaded the first
// time something needs what they register: the connection's start and stop,
// the parameter relay, a preset action. A load that fails settles too: the
// dependents then fail with their "… is not available" error.
interface LaterAreas {
  load: (() => Promise<unknown>) | null;
  done: Promise<void> | null;
  settled: boolean;
}

let laterAreas: LaterAreas = { load: null, done: null, settled: true };

/** Names how the later areas load; nothing loads until they are needed. */
export function provideLaterAreas(load: () => Promise<unknown>): void {
  laterAreas = { load, done: null, settled: false };
  useServiceRegistry.setState({ laterAreasLoaded: false });
}

/** True once the later areas have registered (or failed to load), and when there are none. */
export function laterAreasSettled(): boolean {
  return laterAreas.settled;
}

/** True once something has asked for the later areas (or when there are none). */
export function laterAreasRequested(): boolean {
  return laterAreas.settled || laterAreas.done !== null;
}

/** Loads the later areas when they have not been asked for yet; settles once they have registered. */
export function whenLaterAreasSettled(): Promise<void> {
  const entry = laterAreas;
  if (entry.settled) return Promise.resolve();
  if (!entry.done) {
    const settle = () => {
      entry.settled = true;
      if (laterAreas === entry) useServiceRegistry.setState({ laterAreasLoaded: true });
    };
    entry.done = Promise.resolve()
      .then(() => entry.load!())
      .then(settle, settle);
  }
  return entry.done;
}

/** The parameter relay, loaded on first use and shared by every caller. */
export function parameterRelay(): Promise<ParameterRelay> {
  if (!relayLoading) {
    const loading = laterAreasSettled()
      ? vtsDependents().loadParameterRelay()
      : whenLaterAreasSettled().then(() => vtsDependents().loadParameterRelay());
    relayLoading = loading;
    loading.catch(() => {
      if (relayLoading === loading) relayLoading = null;
    });
  }
  return relayLoading;
}

/** Stops the hotkey buttons' countdowns; fails when the Hotkeys area has not registered. */
export function cleanupHotkeyTimers(): void {
  const timers = hotkeyTimers();
  if (!timers) throw new Error('Hotkey timers are not available');
  timers.cleanupHotkeyTimers();
}

export function resetServiceRegistry(): void {
  relayLoading = null;
  laterAreas = { load: null, done: null, settled: true };
  useServiceRegistry.setState(initial(), true);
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
