// The back end's OBS commands and events as the page sees them, for the
// browser tests: one held client with its status and settings, the texts and
// payloads the real commands answer, and an OBS Studio that the test places
// at an address (with or without a password). Installed only by the tests
// that ask for it, so that the other tests keep the unknown-command answers.
import { commandAnswers, emitBackendEvent } from './harnessBridge';

export interface ObsStatus {
  is_connected: boolean;
  is_connecting: boolean;
  last_error: string | null;
  obs_version: string | null;
  websocket_version: string | null;
}

export interface FakeObsStudio {
  host: string;
  port: number;
  password: string | null;
  obsVersion: string;
  /** As GetVersion's `obsWebSocketVersion`, e.g. "5.5.2". */
  websocketVersion: string;
  scenes: string[];
  currentScene: string;
  inputs: Array<{ inputName: string; inputKind: string; unversionedInputKind: string }>;
}

export const DEFAULT_STATUS: ObsStatus = {
  is_connected: false,
  is_connecting: false,
  last_error: null,
  obs_version: null,
  websocket_version: null,
};
const LOST: ObsStatus = { ...DEFAULT_STATUS, last_error: 'Connection lost' };

// What the back end prints in the window's place; the page sees only answers and events.
const journal: Array<{ kind: 'call' | 'event'; name: string; payload: unknown; at: number }> = [];

let studio: FakeObsStudio | null = null;
// The held client: none until the first connect command.
let client: { status: ObsStatus; host: string; port: number; connected: boolean } | null = null;

function emit(event: string, payload: unknown): void {
  journal.push({ kind: 'event', name: event, payload, at: performance.now() });
  emitBackendEvent(event, payload);
}

const statusOf = (c: NonNullable<typeof client>): ObsStatus => ({
  ...c.status,
  is_connected: c.status.is_connected && c.connected,
});

// The websocket version in the back end's debug form.
function versionDebug(text: string): string {
  const [major, minor, patch] = text.split('.').map(Number);
  return `Version { major: ${major}, minor: ${minor}, patch: ${patch} }`;
}

// The client's connect: a status before and one after, the failure text of the attempt.
function connect(host: string, port: number, password: string | null): string | null {
  client ??= { status: { ...DEFAULT_STATUS }, host: 'localhost', port: 4455, connected: false };
  const c = client;
  c.status = { ...c.status, is_connecting: true, last_error: null };
  c.host = host;
  c.port = port;
  emit('obs-status-update', statusOf(c));
  let failure: string | null = null;
  if (!studio || studio.host !== host || studio.port !== port) {
    failure = `cannot connect to ${host}:${port}: Connection refused`;
  } else if (studio.password !== null && !password) {
    failure = 'OBS requires authentication but no password was given';
  } else if (studio.password !== null && password !== studio.password) {
    failure = 'authentication failed (OBS closed the connection with code 4009: Authentication failed.)';
  }
  if (failure !== null) {
    const message = `Failed to connect to OBS: ${failure}`;
    c.status = { ...c.status, is_connecting: false, last_error: message };
    emit('obs-status-update', statusOf(c));
    return message;
  }
  c.connected = true;
  c.status = {
    is_connected: true,
    is_connecting: false,
    last_error: null,
    obs_version: studio!.obsVersion,
    websocket_version: versionDebug(studio!.websocketVersion),
  };
  emit('obs-status-update', statusOf(c));
  return null;
}

// The ending commands: the status after the disconnect, then the ended
// listener's own report, which changes nothing stored.
function disconnect(): void {
  if (!client) throw 'OBS client not initialized';
  const wasConnected = client.connected;
  client.connected = false;
  client.status = { ...client.status, is_connected: false, obs_version: null, websocket_version: null };
  emit('obs-status-update', statusOf(client));
  if (wasConnected) setTimeout(() => emit('obs-status-update', { ...LOST }), 0);
}

function connection(): NonNullable<typeof client> {
  if (!client) throw 'OBS client not connected';
  if (!client.connected || !studio) throw 'Not connected to OBS';
  return client;
}

// The sources list leaves out what only carries sound; media players stay.
function audioOnly(unversionedKind: string): boolean {
  const kind = unversionedKind.toLowerCase();
  if (/ffmpeg|vlc|media/.test(kind)) return false;
  return (
    /wasapi|coreaudio|pulse|alsa|jack|input_capture|output_capture/.test(kind) ||
    (kind.includes('audio') && kind.includes('capture'))
  );
}

const COMMANDS: Record<string, (a: any) => unknown> = {
  start_obs_connection(a) {
    const failure = connect(a.host, a.port, a.password ?? null);
    if (failure !== null) throw `Connection(${JSON.stringify(failure)})`;
    return null;
  },
  connect_obs_websocket(a) {
    const failure = connect(a.host, a.port, a.password ?? null);
    if (failure !== null) throw `Failed to connect: Connection error: ${failure}`;
    return statusOf(client!);
  },
  stop_obs_connection() {
    disconnect();
    return null;
  },
  disconnect_obs_websocket() {
    disconnect();
    return statusOf(client!);
  },
  get_obs_connection_status: () => (client ? statusOf(client) : { ...DEFAULT_STATUS }),
  get_obs_connection_config: () =>
    client
      ? { host: client.host, port: client.port, password: null }
      : { host: 'localhost', port: 4455, password: null },
  get_obs_scenes() {
    connection();
    return studio!.scenes.map((name) => ({
      name,
      uuid: '',
      is_group: false,
      is_current: name === studio!.currentScene,
    }));
  },
  get_obs_sources() {
    connection();
    return studio!.inputs
      .filter((i) => !audioOnly(i.unversionedInputKind))
      .map((i) => ({
        name: i.inputName,
        uuid: '',
        kind: i.inputKind,
        type_id: i.unversionedInputKind,
        unversioned_type_id: i.unversionedInputKind,
      }));
  },
};

export const obsBackend = {
  /** Answers the OBS commands from now on, with OBS Studio at the given place (or nowhere). */
  install(at: FakeObsStudio | null): void {
    studio = at;
    for (const [name, answer] of Object.entries(COMMANDS)) {
      commandAnswers.set(name, (a) => {
        journal.push({ kind: 'call', name, payload: a, at: performance.now() });
        return answer(a);
      });
    }
  },
  /** OBS pushed an event: the listener's record, to the graph's listener and then the page's. */
  push(record: Record<string, unknown>): void {
    connection();
    emit('obs-graph-event', record);
    emit('obs-event', record);
  },
  /** OBS closed the socket without a disconnect command. */
  lose(): void {
    const c = connection();
    c.connected = false;
    c.status = { ...LOST };
    emit('obs-status-update', { ...LOST });
  },
  journal,
};
