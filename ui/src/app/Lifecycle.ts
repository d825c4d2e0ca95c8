import { useThemeStore } from '../stores/themeStore';
import { cleanupHotkeyTimers, vtsClient, type VtsClientPort } from '../services/registry';

export type CleanupFunction = () => void | Promise<void>;

export interface LifecycleDeps {
  updateActualTheme(): void;
  initializeTwitchAuth(): CleanupFunction | void | Promise<CleanupFunction | void>;
  initializeOBSWebSocket(): CleanupFunction | void | Promise<CleanupFunction | void>;
  vtsClient(): VtsClientPort | null;
  cleanupHotkeyTimers(): void;
}

function requireVts(deps: LifecycleDeps): VtsClientPort {
  const client = deps.vtsClient();
  if (!client) throw new Error('VTube Studio client is not available');
  return client;
}

// The Twitch and OBS areas are no part of the first screen: their modules
// load when the sequence reaches them.
export const defaultLifecycleDeps: LifecycleDeps = {
  updateActualTheme: () => useThemeStore.getState().updateActualTheme(),
  initializeTwitchAuth: async () => (await import('../twitch/initializeTwitchAuth')).initializeTwitchAuth(),
  initializeOBSWebSocket: async () => (await import('../obs/initializeOBSWebSocket')).startOBSIntegration(),
  vtsClient,
  cleanupHotkeyTimers,
};

/**
 * Starts and stops the page-side services in a fixed order. Every step has its
 * own guard: a failure is logged and the next step still runs.
 */
export class Lifecycle {
  cleanupFunctions: CleanupFunction[] = [];

  constructor(private readonly deps: LifecycleDeps = defaultLifecycleDeps) {}

  async init(): Promise<void> {
    console.log('[Lifecycle] Starting app initialization...');

    try {
      this.deps.updateActualTheme();
      console.log('[Lifecycle] Theme initialized');
    } catch (error) {
      console.error('[Lifecycle] Theme init failed:', error);
    }

    try {
      const twitchCleanup = await this.deps.initializeTwitchAuth();
      if (typeof twitchCleanup === 'function') this.cleanupFunctions.push(twitchCleanup);
      const obsCleanup = await this.deps.initializeOBSWebSocket();
      if (typeof obsCleanup === 'function') this.cleanupFunctions.push(obsCleanup);
      console.log('[Lifecycle] External services (Twitch, OBS) initialized');
    } catch (error) {
      console.error('[Lifecycle] External services failed:', error);
    }

    try {
      const client = requireVts(this.deps);
      if (await client.shouldAutoConnect()) {
        await client.connect();
        console.log('[Lifecycle] VTS service auto-connected');
      } else {
        console.log('[Lifecycle] VTS service ready (auto-connect disabled)');
      }
    } catch (error) {
      console.error('[Lifecycle] VTS connection failed:', error);
    }

    console.log('[Lifecycle] App initialization complete');
  }

  async cleanup(): Promise<void> {
    console.log('[Lifecycle] Starting app cleanup...');

    try {
      await requireVts(this.deps).disconnect();
      console.log('[Lifecycle] VTS service disconnected');
    } catch (error) {
      console.error('[Lifecycle] VTS cleanup failed:', error);
    }

    try {
      this.deps.cleanupHotkeyTimers();
      console.log('[Lifecycle] Hotkey timers cleaned up');
    } catch (error) {
      console.error('[Lifecycle] Hotkey timer cleanup failed:', error);
    }

    for (const fn of this.cleanupFunctions) {
      try {
        await fn();
      } catch (error) {
        console.error('[Lifecycle] External service cleanup failed:', error);
      }
    }

    this.cleanupFunctions = [];
    console.log('[Lifecycle] App cleanup complete');
  }
}
