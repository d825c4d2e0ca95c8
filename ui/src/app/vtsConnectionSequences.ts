// What the page starts once VTube Studio has accepted the plugin, and stops
// when that connection ends: the parameter relay, the Positions area's
// listener, the graphs, OBS Studio, Twitch EventSub, and the parameter sources
// with the custom controllers. Each sequence belongs to the session of the
// connection it started for and stops at its next step once that connection
// has ended; the clean-up waits for a step still under way, so nothing a
// sequence starts can outlive the clean-up that follows it.
import { errorText } from '../lib/errorText';
import { invoke } from '../platform/bridge';
import {
  cleanupHotkeyTimers,
  laterAreasRequested,
  laterAreasSettled,
  parameterRelay,
  vtsDependents,
  whenLaterAreasSettled,
} from '../services/registry';
import { vtsService, type DependentsStop, type SessionHooks, type VtsSession } from '../vts';

// How long a clean-up waits for a start step that is still under way.
export const START_STEP_SETTLE_MS = 10000;

function stopped(session: VtsSession, sequence: string): boolean {
  if (session.ended) console.log(`[VTS] Connection ended, ${sequence} stopped`);
  return session.ended;
}

async function initializeDependentServices(session: VtsSession, relayStarted: () => void): Promise<void> {
  const deps = vtsDependents();
  const sequence = 'starting of dependent services';
  console.log('[VTS] Initializing dependent services...');
  try {
    const relay = await parameterRelay();
    if (!session.ended) {
      await relay.initialize();
      console.log('[VTS] VTS parameters initialized');
    }
  } catch (error) {
    console.error('[VTS] VTS parameters failed:', errorText(error));
  } finally {
    relayStarted();
  }
  if (stopped(session, sequence)) return;
  try {
    await deps.modelControl.initializeModelControlStore();
    console.log('[VTS] Model control store initialized');
  } catch (error) {
    console.error('[VTS] Model control store init failed:', errorText(error));
  }
  if (stopped(session, sequence)) return;
  try {
    await deps.graph.activateGraph();
    console.log('[VTS] Graph processor activated');
  } catch (error) {
    console.error('[VTS] Graph activation failed:', errorText(error));
  }
  if (stopped(session, sequence)) return;
  try {
    const obs = await deps.obs.getConnectionSettings();
    if (stopped(session, sequence)) return;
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
  if (stopped(session, sequence)) return;
  try {
    const twitch = deps.twitch.isEventSubEnabled() ? await deps.twitch.getEventSubCredentials() : 'off';
    if (stopped(session, sequence)) return;
    if (twitch === 'off') {
      console.log('[VTS] Twitch EventSub switched off, skipping');
    } else if (twitch) {
      console.log('[VTS] Starting Twitch EventSub connection...');
      await invoke('start_twitch_eventsub', { accessToken: twitch.accessToken, userId: twitch.userId });
      deps.twitch.eventSubStarted(twitch.accessToken);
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
async function autoActivateVTSParameterControllers(session: VtsSession, relayReady: Promise<void>): Promise<void> {
  await relayReady;
  const sequence = 'auto-activation';
  if (stopped(session, sequence)) return;
  console.log('VTS Service: Auto-activating VTS parameter controllers...');
  try {
    const deps = vtsDependents();
    const sources = await deps.loadParameterSources();
    const settings = sources.controllerSettings;
    // The options and the stores' flags as they are now: switching an option
    // while this run goes on waits for the next authentication (or the page).
    const steps = [
      { name: 'gamepad', enabled: settings.isGamepadEnabled(), store: sources.gamepad },
      { name: 'hardware', enabled: settings.isHardwareEnabled(), store: sources.hardware },
      { name: 'time', enabled: settings.isTimeEnabled(), store: sources.time },
      { name: 'audio', enabled: settings.isAudioEnabled(), store: sources.audio },
    ].map((step) => ({ ...step, start: step.enabled && !step.store.isMonitoring() }));
    for (const step of steps) {
      if (stopped(session, sequence)) return;
      if (!step.start) continue;
      try {
        console.log(`VTS Service: Auto-activating ${step.name} controller`);
        await step.store.startMonitoring();
      } catch (error) {
        console.error(`VTS Service: Failed to auto-activate ${step.name}:`, errorText(error));
      }
    }
    if (stopped(session, sequence)) return;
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
      deps.twitch.eventSubStopped();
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
  // Start sequences that have not finished yet, of any session.
  private readonly starts = new Set<Promise<void>>();
  private cleanup: Promise<void> | null = null;

  async authenticated(session: VtsSession): Promise<void> {
    // A clean-up of the previous connection may still be stopping the same services.
    if (this.cleanup) await this.cleanup;
    // An authentication soon after the start can come before the areas that
    // the dependents belong to have loaded.
    if (!laterAreasSettled()) await whenLaterAreasSettled();
    if (stopped(session, 'starting of dependent services')) return;
    let relayStarted!: () => void;
    const relayReady = new Promise<void>((resolve) => (relayStarted = resolve));
    void this.track(autoActivateVTSParameterControllers(session, relayReady));
    await this.track(initializeDependentServices(session, relayStarted));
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
    const clear = () => {
      try {
        vtsDependents().effects.clearEffectsData();
      } catch (error) {
        console.warn('[VTS] Effects data not cleared:', errorText(error));
      }
    };
    // Areas never asked for hold no effect states yet.
    if (laterAreasSettled()) clear();
    else if (laterAreasRequested()) void whenLaterAreasSettled().then(clear);
  }

  private track(sequence: Promise<void>): Promise<void> {
    this.starts.add(sequence);
    void sequence.finally(() => this.starts.delete(sequence));
    return sequence;
  }

  private async runCleanup(): Promise<void> {
    console.log('[VTS] Cleaning up dependent services...');
    if (!laterAreasSettled()) await whenLaterAreasSettled();
    await this.settleStarts();
    await cleanupDependentServices();
  }

  // The ended session's sequences stop at their next step; the step under way
  // is let finish, so that what it started is stopped below.
  private async settleStarts(): Promise<void> {
    if (this.starts.size === 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<'late'>((resolve) => {
      timer = setTimeout(() => resolve('late'), START_STEP_SETTLE_MS);
    });
    const settled = Promise.allSettled([...this.starts]).then(() => 'settled' as const);
    const outcome = await Promise.race([settled, late]);
    clearTimeout(timer);
    if (outcome === 'late') console.warn('[VTS] A start step is still running; cleaning up without waiting for it');
  }
}

export const vtsConnectionSequences = new VtsConnectionSequences();

/** Hands the sequences to the client; the page does this once when it loads. */
export function installVtsConnectionSequences(): void {
  vtsService.setSessionHooks(vtsConnectionSequences);
}
