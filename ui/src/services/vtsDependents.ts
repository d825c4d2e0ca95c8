// The areas that the VTube Studio connection starts and stops, reached through
// small interfaces. Each area installs its implementation with
// `provideVtsDependents` when its module loads; until then every operation
// fails with a clear "not available" error, which the connection sequences log
// before they go on with their next step.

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
  // Loaded on demand, the first time the client needs it.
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
    // Access token and user id when signed in with both, else null.
    getEventSubCredentials(): Promise<{ accessToken: string; userId: string } | null>;
    isSignedInWithToken(): Promise<boolean>;
  };
  loadParameterSources(): Promise<ParameterSources>;
  manualControl: {
    loadControllers(): Promise<void>;
  };
  hotkeyTimers: {
    cleanupHotkeyTimers(): void;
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

function defaults(): VtsDependents {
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
      getEventSubCredentials: async () => unavailable('Twitch sign-in store'),
      isSignedInWithToken: async () => unavailable('Twitch sign-in store'),
    },
    loadParameterSources: async () => unavailable('Parameter source stores'),
    manualControl: {
      loadControllers: async () => unavailable('Custom controller store'),
    },
    hotkeyTimers: {
      cleanupHotkeyTimers: () => unavailable('Hotkey timers'),
    },
    effects: {
      clearEffectsData: () => unavailable('Effects store'),
    },
  };
}

let current: VtsDependents = defaults();

export function vtsDependents(): VtsDependents {
  return current;
}

type DeepPartial<T> = { [K in keyof T]?: T[K] extends (...args: never[]) => unknown ? T[K] : Partial<T[K]> };

export function provideVtsDependents(parts: DeepPartial<VtsDependents>): void {
  const next = { ...current } as Record<string, unknown>;
  for (const [key, value] of Object.entries(parts)) {
    if (value === undefined) continue;
    const previous = next[key];
    next[key] =
      typeof value === 'function' || typeof previous !== 'object' || previous === null
        ? value
        : { ...(previous as object), ...(value as object) };
  }
  current = next as unknown as VtsDependents;
}

export function resetVtsDependents(): void {
  current = defaults();
}
