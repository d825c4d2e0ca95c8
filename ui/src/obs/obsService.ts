import { EventEmitter } from '../lib/EventEmitter';
import { errorText } from '../lib/errorText';
import { invoke, listen } from '../platform/bridge';
import type { ObsConnectionStatus, ObsScene, ObsSource } from './obsStore';

export interface ObsVersions {
  obs_version?: string | null;
  websocket_version?: string | null;
}

/** The back end's record of one OBS event ("obs-graph-event", "obs-event"). */
export interface ObsEventRecord {
  type?: string;
  scene_name?: string;
  sceneName?: string;
  [key: string]: unknown;
}

export interface ObsBackendConfig {
  host: string;
  port: number;
  password: null;
}

const SCENE_REREAD_MS = 100;
const LISTS_REREAD_MS = 200;

// The camel-case names under which the service passes an OBS event on.
const EVENT_NAMES: Readonly<Record<string, string>> = {
  SourceVisibilityChanged: 'sourceVisibilityChanged',
  StreamStateChanged: 'streamStateChanged',
  RecordStateChanged: 'recordStateChanged',
  InputMuteStateChanged: 'inputMuteStateChanged',
  InputVolumeChanged: 'inputVolumeChanged',
  SceneTransitionStarted: 'sceneTransitionStarted',
  SceneTransitionEnded: 'sceneTransitionEnded',
  FilterEnableStateChanged: 'filterEnableStateChanged',
  MediaInputActionTriggered: 'mediaInputActionTriggered',
};

function sceneOf(record: ObsEventRecord): string {
  if (typeof record.scene_name === 'string') return record.scene_name;
  if (typeof record.sceneName === 'string') return record.sceneName;
  return 'Unknown';
}

function isStatus(value: unknown): value is ObsConnectionStatus {
  return typeof value === 'object' && value !== null && 'is_connected' in value && 'is_connecting' in value;
}

/**
 * The page's OBS service: follows the back end's OBS connection ("obs-status-
 * update", "obs-event", "obs-graph-event") and fans it out to the page
 * ("connected", "disconnected", "connecting", "statusUpdate", "error",
 * "scenesUpdated", "sourcesUpdated", "sceneChanged", …). The back end holds
 * the connection; the service only asks it.
 */
export class OBSService extends EventEmitter {
  status: ObsConnectionStatus | null = null;
  backendConfig: ObsBackendConfig | null = null;
  scenes: ObsScene[] = [];
  sources: ObsSource[] = [];

  private attaching: Promise<void> | null = null;
  private unlisteners: Array<() => void> = [];
  private timers = new Set<ReturnType<typeof setTimeout>>();
  // Bumped by stop(): listeners attached for an earlier start are dropped.
  private generation = 0;

  /** Attaches the three listeners once, then reads the back end's status and settings. */
  start(): Promise<void> {
    if (!this.attaching) {
      const generation = this.generation;
      this.attaching = this.attach(generation).then(() => this.readBackend());
    }
    return this.attaching;
  }

  /** Removes the listeners and pending re-reads; a later start() attaches again. */
  stop(): void {
    this.generation += 1;
    this.attaching = null;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  /** Connects with the given settings; the status the back end answers. */
  async connect(host: string, port: number, password: string | null): Promise<ObsConnectionStatus> {
    this.emit('connecting');
    const status = await invoke<ObsConnectionStatus>('connect_obs_websocket', { host, port, password });
    this.status = status;
    return status;
  }

  async disconnect(): Promise<ObsConnectionStatus> {
    const status = await invoke<ObsConnectionStatus>('disconnect_obs_websocket');
    this.status = status;
    return status;
  }

  async stopConnection(): Promise<void> {
    await invoke('stop_obs_connection');
  }

  async refreshScenes(): Promise<void> {
    try {
      const scenes = await invoke<ObsScene[]>('get_obs_scenes');
      this.scenes = Array.isArray(scenes) ? scenes : [];
      this.emit('scenesUpdated', this.scenes);
    } catch (error) {
      console.error('[OBSService] Failed to get scenes:', errorText(error));
    }
  }

  async refreshSources(): Promise<void> {
    try {
      const sources = await invoke<ObsSource[]>('get_obs_sources');
      this.sources = Array.isArray(sources) ? sources : [];
      this.emit('sourcesUpdated', this.sources);
    } catch (error) {
      console.error('[OBSService] Failed to get sources:', errorText(error));
    }
  }

  private async attach(generation: number): Promise<void> {
    const pairs: Array<[string, (payload: unknown) => void]> = [
      ['obs-graph-event', (p) => this.onGraphEvent(p)],
      ['obs-event', (p) => this.onEvent(p)],
      ['obs-status-update', (p) => this.onStatus(p)],
    ];
    for (const [event, handler] of pairs) {
      try {
        const unlisten = await listen(event, handler);
        if (generation !== this.generation) {
          unlisten();
          return;
        }
        this.unlisteners.push(unlisten);
      } catch (error) {
        console.error(`[OBSService] Failed to listen to ${event}:`, errorText(error));
      }
    }
  }

  private async readBackend(): Promise<void> {
    try {
      const status = await invoke<ObsConnectionStatus>('get_obs_connection_status');
      if (isStatus(status)) {
        this.status = status;
        this.emit('statusUpdate', status);
      }
    } catch (error) {
      console.error('[OBSService] Failed to get connection status:', errorText(error));
    }
    try {
      this.backendConfig = await invoke<ObsBackendConfig>('get_obs_connection_config');
    } catch (error) {
      console.error('[OBSService] Failed to get connection config:', errorText(error));
    }
  }

  private later(ms: number, job: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      job();
    }, ms);
    this.timers.add(timer);
  }

  private onGraphEvent(payload: unknown): void {
    const record = (payload ?? {}) as ObsEventRecord;
    console.log(`[OBSService] OBS graph ${record.type} event - Scene: ${sceneOf(record)}`);
    this.emit('graphEvent', record);
  }

  private onEvent(payload: unknown): void {
    const record = (payload ?? {}) as ObsEventRecord;
    console.log(`[OBSService] OBS ${record.type} event - Scene: ${sceneOf(record)}`);
    if (record.type === 'SceneChanged') {
      this.emit('sceneChanged', record);
      this.later(SCENE_REREAD_MS, () => void this.refreshScenes());
      return;
    }
    this.emit((record.type && EVENT_NAMES[record.type]) ?? 'obsEvent', record);
  }

  private onStatus(payload: unknown): void {
    if (!isStatus(payload)) return;
    this.status = payload;
    if (payload.is_connected && !payload.is_connecting) {
      this.emit('connected', { obs_version: payload.obs_version, websocket_version: payload.websocket_version });
      this.later(LISTS_REREAD_MS, () => {
        void this.refreshScenes();
        void this.refreshSources();
      });
    } else if (!payload.is_connected && !payload.is_connecting) {
      this.scenes = [];
      this.sources = [];
      this.emit('disconnected');
    } else if (payload.is_connecting) {
      this.emit('connecting');
    }
    if (payload.last_error) this.emit('error', payload.last_error);
    this.emit('statusUpdate', payload);
  }
}

export const obsService = new OBSService();
