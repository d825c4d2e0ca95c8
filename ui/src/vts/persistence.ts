// What the VTube Studio client keeps between runs: the connection record and
// the "was connected" flag in local storage, the plugin token in the desktop
// secret store (never in local storage, never in a log line).
import { getSecret, setSecret } from '../platform/secrets';
import { LOOPBACK_HOST, portOfUrl } from './address';
import { isRecord } from './protocol';

export const PLUGIN_TOKEN_SECRET = 'vts_plugin_token';
export const WAS_CONNECTED_KEY = 'vts_was_connected';
export const CONFIG_FILE_KEY = 'plugin_config.json';

function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch (error) {
    console.error(`[VTS] Failed to store ${key}:`, error);
  }
}

/** The address of the stored connection record, or null when there is none to use. */
export function readConnectionRecord(): string | null {
  const raw = readStorage(CONFIG_FILE_KEY);
  if (raw !== null) {
    try {
      const record: unknown = JSON.parse(raw);
      if (!isRecord(record)) throw new Error('not an object');
      if (typeof record.vts_url === 'string') return record.vts_url;
      if (typeof record.api_url === 'string') return record.api_url;
      if (typeof record.port === 'string' || typeof record.port === 'number') {
        return `ws://${LOOPBACK_HOST}:${record.port}`;
      }
      return null;
    } catch {
      // Reported below, as for a missing record.
    }
  }
  console.log('No configuration file found. Proceeding without loading.');
  return null;
}

export function writeConnectionRecord(url: string): void {
  writeStorage(CONFIG_FILE_KEY, JSON.stringify({ vts_url: url, port: portOfUrl(url) }));
}

export function readWasConnected(): boolean {
  return readStorage(WAS_CONNECTED_KEY) === 'true';
}

export function writeWasConnected(connected: boolean): void {
  writeStorage(WAS_CONNECTED_KEY, connected ? 'true' : 'false');
}

async function readStoredPluginToken(): Promise<string | null> {
  try {
    const token = await getSecret(PLUGIN_TOKEN_SECRET);
    return token ? token : null;
  } catch {
    return null;
  }
}

// The read that the page's entry starts before the client's code has loaded.
let earlyRead: Promise<string | null> | null = null;

/**
 * Starts reading the plugin token at once: whether the page connects at
 * start waits for it, and the trip to the secret store can run while the
 * rest of the page loads. The client's first read takes this one over.
 */
export function startPluginTokenRead(): void {
  earlyRead ??= readStoredPluginToken();
}

/** The stored plugin token; an unavailable store reads as holding none. */
export function readPluginToken(): Promise<string | null> {
  const early = earlyRead;
  earlyRead = null;
  return early ?? readStoredPluginToken();
}

export function storePluginToken(token: string): Promise<void> {
  return setSecret(PLUGIN_TOKEN_SECRET, token);
}
