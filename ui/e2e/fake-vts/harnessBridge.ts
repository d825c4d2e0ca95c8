// The browser tests' stand-in for the native side: the WebSocket facility on
// the browser's own WebSocket, the secret store in a Map kept in local
// storage (so it survives a reload, as the desktop store survives a restart),
// back-end events that the test fires, and every other command recorded and
// answered as the command table answers a name it does not know.

type Handler = (payload: unknown) => void;

export interface HarnessBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: Handler): Promise<() => void>;
  channel(onMessage: Handler): { id: number; close(): void };
}

const SECRETS_KEY = '__harness_secrets';
const channels = new Map<number, Handler>();
const sockets = new Map<number, globalThis.WebSocket>();
const listeners = new Map<string, Set<Handler>>();
let nextChannel = 1;
let nextSocket = 1;

export const invocations: Array<{ cmd: string; args: unknown }> = [];
// Commands that later areas will answer; a test may install answers here.
export const commandAnswers = new Map<string, (args: any) => unknown>();

function loadSecrets(): Record<string, string> {
  try {
    return JSON.parse(localStorage.getItem(SECRETS_KEY) ?? '{}');
  } catch {
    return {};
  }
}

export function secretsSnapshot(): Record<string, string> {
  return loadSecrets();
}

function connectSocket(url: string, channelId: number): Promise<number> {
  return new Promise((resolve, reject) => {
    let opened = false;
    let ws: globalThis.WebSocket;
    try {
      ws = new globalThis.WebSocket(url);
    } catch (error) {
      reject(`URL error: ${(error as Error).message}`);
      return;
    }
    const id = nextSocket++;
    const deliver = (m: unknown) => channels.get(channelId)?.(m);
    ws.onopen = () => {
      opened = true;
      sockets.set(id, ws);
      resolve(id);
    };
    ws.onmessage = (e) => deliver({ type: 'Text', data: String(e.data) });
    ws.onclose = (e) => {
      sockets.delete(id);
      if (!opened) {
        reject(`IO error: Connection refused (os error 111)`);
        return;
      }
      deliver({ type: 'Close', data: e.wasClean ? { code: e.code, reason: e.reason } : null });
    };
  });
}

export const harnessBridge: HarnessBridge = {
  async invoke(cmd, args) {
    const a = (args ?? {}) as any;
    invocations.push({ cmd, args });
    switch (cmd) {
      case 'plugin:websocket|connect':
        return connectSocket(a.url, a.onMessage);
      case 'plugin:websocket|send': {
        const ws = sockets.get(a.id);
        if (!ws) throw 'WebSocket connection is not open';
        if (a.message.type === 'Text') ws.send(a.message.data);
        else if (a.message.type === 'Close') ws.close(a.message.data?.code ?? 1000, a.message.data?.reason ?? '');
        return null;
      }
      case 'plugin:secrets|get':
        return loadSecrets()[a.name] ?? null;
      case 'plugin:secrets|set': {
        const all = loadSecrets();
        all[a.name] = a.value;
        localStorage.setItem(SECRETS_KEY, JSON.stringify(all));
        return null;
      }
      case 'plugin:secrets|delete': {
        const all = loadSecrets();
        delete all[a.name];
        localStorage.setItem(SECRETS_KEY, JSON.stringify(all));
        return null;
      }
      default: {
        const answer = commandAnswers.get(cmd);
        if (answer) return answer(a);
        throw `Command ${cmd} not found`;
      }
    }
  },
  async listen(event, handler) {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  },
  channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return { id, close: () => channels.delete(id) };
  },
};

export function emitBackendEvent(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler(payload);
}
