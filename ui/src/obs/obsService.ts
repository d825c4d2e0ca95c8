import { EventEmitter } from '../lib/EventEmitter';

export interface ObsVersions {
  obs_version?: string | null;
  websocket_version?: string | null;
}

/**
 * The page's OBS service: the events the back end's OBS connection produces,
 * fanned out to the page ("connected", "disconnected", "connecting",
 * "statusUpdate", "error", "scenesUpdated", "sourcesUpdated", "sceneChanged").
 * Connecting and the commands arrive with the OBS integration itself.
 */
export const obsService = new EventEmitter();
