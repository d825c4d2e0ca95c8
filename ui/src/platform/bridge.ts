// The one place where the page meets the native side. Everything else calls
// invoke()/listen() and never sees window.webkit.

export interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onMessage: (payload: unknown) => void): { id: number; close(): void };
}

interface IpcDispatcher {
  dispatch(name: string, payloadJson: string): void;
  channel(callback: (payload: unknown) => void): number;
  channelMessage(id: number, payloadJson: string): void;
  closeChannel(id: number): void;
}

interface WebkitIpcHandler {
  postMessage(message: { cmd: string; args: unknown }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: WebkitIpcHandler } };
    __LUMISK_IPC__?: IpcDispatcher;
  }
}

type Reply = { ok: unknown } | { err: unknown };

function parseReply(raw: unknown): Reply {
  const value: unknown = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (value !== null && typeof value === 'object') {
    if ('ok' in value) return { ok: (value as { ok: unknown }).ok };
    if ('err' in value) return { err: (value as { err: unknown }).err };
  }
  throw new Error(`Malformed reply from the back end: ${String(raw)}`);
}

function parsePayload(payloadJson: string): unknown {
  return JSON.parse(payloadJson);
}

// Event listeners and channels live on the page side; the native side only
// names them when it calls the dispatcher, so a payload is always data that is
// parsed here, never script text.
export function createIpcDispatcher(): IpcDispatcher & {
  addListener(name: string, handler: (payload: unknown) => void): () => void;
} {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (payload: unknown) => void>();
  let nextChannel = 1;

  const deliver = (handler: (payload: unknown) => void, payload: unknown, what: string) => {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[IPC] ${what} handler failed:`, error);
    }
  };

  return {
    dispatch(name, payloadJson) {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      let payload: unknown;
      try {
        payload = parsePayload(payloadJson);
      } catch (error) {
        console.error(`[IPC] Unreadable payload of event ${name}:`, error);
        return;
      }
      for (const handler of [...set]) deliver(handler, payload, `Event ${name}`);
    },
    channel(callback) {
      const id = nextChannel++;
      channels.set(id, callback);
      return id;
    },
    channelMessage(id, payloadJson) {
      const callback = channels.get(id);
      if (!callback) return;
      let payload: unknown;
      try {
        payload = parsePayload(payloadJson);
      } catch (error) {
        console.error(`[IPC] Unreadable payload on channel ${id}:`, error);
        return;
      }
      deliver(callback, payload, `Channel ${id}`);
    },
    closeChannel(id) {
      channels.delete(id);
    },
    addListener(name, handler) {
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
}

export function createNativeBridge(win: Window = window): Bridge {
  const dispatcher = createIpcDispatcher();
  win.__LUMISK_IPC__ = dispatcher;

  return {
    async invoke(cmd, args) {
      const handler = win.webkit?.messageHandlers?.ipc;
      if (!handler) throw 'The native call channel is not available';
      const raw = await handler.postMessage({ cmd, args: args ?? {} });
      const reply = parseReply(raw);
      if ('err' in reply) throw reply.err;
      return reply.ok;
    },
    async listen(event, handler) {
      // The native side only needs to know that someone listens; it always
      // delivers through the dispatcher, which fans out to every handler.
      const remove = dispatcher.addListener(event, handler);
      let unlistened = false;
      return () => {
        if (unlistened) return;
        unlistened = true;
        remove();
      };
    },
    channel(onMessage) {
      const id = dispatcher.channel(onMessage);
      return { id, close: () => dispatcher.closeChannel(id) };
    },
  };
}

/** A bridge for a page opened outside the desktop window (plain browser). */
export function createUnavailableBridge(): Bridge {
  const dispatcher = createIpcDispatcher();
  return {
    invoke: (cmd) => Promise.reject(`Command ${cmd} not found`),
    listen: async (event, handler) => dispatcher.addListener(event, handler),
    channel(onMessage) {
      const id = dispatcher.channel(onMessage);
      return { id, close: () => dispatcher.closeChannel(id) };
    },
  };
}

let current: Bridge | null = null;

function active(): Bridge {
  if (!current) {
    current =
      typeof window !== 'undefined' && window.webkit?.messageHandlers?.ipc
        ? createNativeBridge(window)
        : createUnavailableBridge();
  }
  return current;
}

export function setBridge(b: Bridge): void {
  current = b;
}

export function getBridge(): Bridge {
  return active();
}

export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  return active().invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, h: (p: T) => void): Promise<() => void> {
  return active().listen(event, h as (p: unknown) => void);
}

export function channel(onMessage: (payload: unknown) => void): { id: number; close(): void } {
  return active().channel(onMessage);
}
