// What the page starts once VTube Studio has accepted the plugin, and stops
// when that connection ends: the parameter relay, the Positions area's
// listener, the graphs, OBS Studio, Twitch EventSub, and the parameter sources
// with the custom controllers.
import { errorText } from '../lib/errorText';
import { invoke } from '../platform/bridge';
import { cleanupHotkeyTimers, parameterRelay, vtsDependents } from '../services/registry';
import { vtsService, type DependentsStop, type SessionHooks, type VtsSession } from '../vts';

async function initializeDependentServices(_session: VtsSession, relayStarted: () => void): Promise<void> {
  const deps = vtsDependents();
  console.log('[VTS] Initializing dependent services...');
  try {
    const relay = await parameterRelay();
    await relay.initialize();
    console.log('[VTS] VTS parameters initialized');
  } catch (error) {
    console.error('[VTS] VTS parameters failed:', errorText(error));
  } finally {
    relayStarted();
  }
  try {
    await deps.modelControl.initializeModelControlStore();
    console.log('[VTS] Model control store initialized');
  } catch (error) {
    console.error('[VTS] Model control store init failed:', errorText(error));
  }
  try {
    await deps.graph.activateGraph();
    console.log('[VTS] Graph processor activated');
  } catch (error) {
    console.error('[VTS] Graph activation failed:', errorText(error));
  }
  try {
    const obs = await deps.obs.getConnectionSettings();
    if (obs.host !== '' && obs.port > 0) {
      console.log('[VTS] Starting OBS WebSocket connection...');
      await invoke('start_obs_connection', { host: obs.host, port: obs.port, password: obs.password });
      console.log('[VTS] OBS WebSocket started');
    } else {
      console.log('[VTS] OBS settings not configured, skipping auto-connect');
    }
  } catch (error) {
    console.error('[VTS] OBS WebSocket start failed:', errorText(error));
  }
  try {
    const twitch = await deps.twitch.getEventSubCredentials();
    if (twitch) {
      console.log('[VTS] Starting Twitch EventSub connection...');
      await invoke('start_twitch_eventsub', { accessToken: twitch.accessToken, userId: twitch.userId });
      console.log('[VTS] Twitch EventSub started');
    } else {
      console.log('[VTS] Twitch EventSub not authenticated, skipping');
    }
  } catch (error) {
    console.error('[VTS] Twitch EventSub start failed:', errorText(error));
  }
  console.log('[VTS] Dependent services initialization complete');
}

// Sources start only once the relay listens: their create requests would
// otherwise reach nobody.
async function autoActivateVTSParameterControllers(_session: VtsSession, relayReady: Promise<void>): Promise<void> {
  await relayReady;
  console.log('VTS Service: Auto-activating VTS parameter controllers...');
  try {
    const deps = vtsDependents();
    const sources = await deps.loadParameterSources();
    const settings = sources.controllerSettings;
    const steps = [
      { name: 'gamepad', enabled: () => settings.isGamepadEnabled(), store: sources.gamepad },
      { name: 'hardware', enabled: () => settings.isHardwareEnabled(), store: sources.hardware },
      { name: 'time', enabled: () => settings.isTimeEnabled(), store: sources.time },
      { name: 'audio', enabled: () => settings.isAudioEnabled(), store: sources.audio },
    ];
    for (const step of steps) {
      try {
        if (step.enabled() && !step.store.isMonitoring()) {
          console.log(`VTS Service: Auto-activating ${step.name} controller`);
          await step.store.startMonitoring();
        }
      } catch (error) {
        console.error(`VTS Service: Failed to auto-activate ${step.name}:`, errorText(error));
      }
    }
    try {
      await deps.manualControl.loadControllers();
      console.log('VTS Service: Manual controllers loaded');
    } catch (error) {
      console.error('VTS Service: Manual controllers failed:', errorText(error));
    }
    console.log('VTS Service: Auto-activation completed');
  } catch (error) {
    console.error('VTS Service: Error during auto-activation:', errorText(error));
  }
}

async function cleanupDependentServices(): Promise<void> {
  const deps = vtsDependents();
  try {
    await deps.graph.deactivateGraph();
    console.log('[VTS] Graph processor deactivated');
  } catch (error) {
    console.error('[VTS] Graph cleanup failed:', errorText(error));
  }
  try {
    const relay = await parameterRelay();
    relay.cleanup();
    console.log('[VTS] VTS parameters cleaned up');
  } catch (error) {
    console.error('[VTS] Parameter cleanup failed:', errorText(error));
  }
  try {
    deps.modelControl.cleanupEventHandlers();
    console.log('[VTS] Model control store cleaned up');
  } catch (error) {
    console.error('[VTS] Model cleanup failed:', errorText(error));
  }
  try {
    if (deps.obs.hasBeenConnected()) {
      console.log('[VTS] Stopping OBS WebSocket connection...');
      await invoke('stop_obs_connection', {});
      console.log('[VTS] OBS WebSocket stopped');
    } else {
      console.log('[VTS] OBS was never connected, skipping cleanup');
    }
  } catch (error) {
    console.error('[VTS] OBS WebSocket cleanup failed:', errorText(error));
  }
  try {
    if (await deps.twitch.isSignedInWithToken()) {
      console.log('[VTS] Stopping Twitch EventSub connection...');
      await invoke('stop_twitch_eventsub', {});
      console.log('[VTS] Twitch EventSub stopped');
    } else {
      console.log('[VTS] Twitch was not authenticated, skipping cleanup');
    }
  } catch (error) {
    console.error('[VTS] Twitch EventSub cleanup failed:', errorText(error));
  }
  console.log('[VTS] Dependent services cleanup complete');
}

export class VtsConnectionSequences implements SessionHooks {
  private cleanup: Promise<void> | null = null;

  async authenticated(session: VtsSession): Promise<void> {
    // A clean-up of the previous connection may still be stopping the same services.
    if (this.cleanup) await this.cleanup;
    let relayStarted!: () => void;
    const relayReady = new Promise<void>((resolve) => (relayStarted = resolve));
    void autoActivateVTSParameterControllers(session, relayReady);
    await initializeDependentServices(session, relayStarted);
  }

  stopDependents(stop: DependentsStop): Promise<void> {
    if (stop === 'manual') {
      try {
        cleanupHotkeyTimers();
      } catch (error) {
        console.warn('Failed to cleanup hotkey timers:', error);
      }
    }
    const run = this.runCleanup().finally(() => {
      if (this.cleanup === run) this.cleanup = null;
    });
    this.cleanup = run;
    return run;
  }

  socketDropped(): void {
    try {
      vtsDependents().effects.clearEffectsData();
    } catch (error) {
      console.warn('[VTS] Effects data not cleared:', errorText(error));
    }
  }

  private async runCleanup(): Promise<void> {
    console.log('[VTS] Cleaning up dependent services...');
    await cleanupDependentServices();
  }
}

export const vtsConnectionSequences = new VtsConnectionSequences();

/** Hands the sequences to the client; the page does this once when it loads. */
export function installVtsConnectionSequences(): void {
  vtsService.setSessionHooks(vtsConnectionSequences);
}
