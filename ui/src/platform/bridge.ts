// The one place where the page meets the native side. Everything else calls
// invoke()/listen() and never sees window.webkit.

export interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onMessage: (payload: unknown) => void): { id: number; close(): void };
}

/**
 * The page-side registry the native side calls into. The window injects one
 * before any page script runs (with invoke/listen/unlisten, which its own
 * injected scripts use); the page installs this same shape only where none
 * was injected.
 */
export interface IpcDispatcher {
  dispatch(name: string, payloadJson: string): void;
  channel(callback: (payload: unknown) => void): number;
  channelMessage(id: number, payloadJson: string): void;
  closeChannel(id: number): void;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(event: string, id: number): void;
  /** A part of a large text answer: "t" and the text, or "b" and its UTF-8 bytes in base64. */
  replyPart?(id: number, payload: string): void;
  /** The text whose parts came before its answer (the reply's number, "/" and the count of parts); throws when it is not whole. */
  replyText?(answer: string): string;
  invoke?(cmd: string, args?: unknown): Promise<unknown>;
}

interface WebkitIpcHandler {
  postMessage(message: string | { cmd: string; args: unknown }): Promise<unknown>;
}

/**
 * What one call posts: raw bytes as an object {cmd, args}; every other call as
 * one string, the name, a NUL and the arguments as JSON text (which never
 * holds a NUL), cheaper for both processes to copy and read than an object.
 */
export function callMessage(cmd: string, args: unknown): string | { cmd: string; args: unknown } {
  if (ArrayBuffer.isView(args) || args instanceof ArrayBuffer) return { cmd, args };
  let json: string | undefined;
  try {
    json = JSON.stringify(args) as string | undefined;
  } catch (error) {
    // A BigInt or a cycle: the call fails with a text, as every failed call does.
    throw `invalid call: the arguments cannot be written as JSON (${error instanceof Error ? error.message : String(error)})`;
  }
  return `${cmd}\u0000${json ?? 'null'}`;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: WebkitIpcHandler } };
    __LUMISK_IPC__?: IpcDispatcher;
  }
}

type Reply = { ok: unknown } | { err: unknown };

/** Raw bytes from their base64, as the native side sends them. */
export function bytesOf(base64: string): Uint8Array {
  const from = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (typeof from === 'function') return from(base64);
  const binary = atob(base64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// A result of raw bytes comes as "b" and their base64, one of text as "t"
// and the text, a large text as "T", the number of the reply whose parts the
// dispatcher gathered, "/" and their count; every other answer as JSON text,
// which never starts so.
function parseReply(raw: unknown, dispatcher: IpcDispatcher): Reply {
  if (typeof raw === 'string' && raw.charCodeAt(0) === 98) return { ok: bytesOf(raw.substring(1)) };
  if (typeof raw === 'string' && raw.charCodeAt(0) === 116) return { ok: raw.substring(1) };
  if (typeof raw === 'string' && raw.charCodeAt(0) === 84) {
    if (!dispatcher.replyText) throw new Error('Malformed reply from the back end: a text in parts');
    return { ok: dispatcher.replyText(raw.substring(1)) };
  }
  const value: unknown = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (value !== null && typeof value === 'object') {
    if ('ok' in value) return { ok: (value as { ok: unknown }).ok };
    if ('err' in value) return { err: (value as { err: unknown }).err };
  }
  throw new Error(`Malformed reply from the back end: ${String(raw)}`);
}

// The bytes of a large message gathered so far from its parts.
interface Gathered {
  bytes: Uint8Array;
  at: number;
}

// Decodes base64 into `target` from `at` on, in place where the engine can
// (no array per part left for the collector); throws when the bytes do not
// fit or the text is no base64. Answers the count of bytes written.
function bytesInto(target: Uint8Array, at: number, base64: string): number {
  const into = target.subarray(at) as Uint8Array & {
    setFromBase64?: (text: string) => { read: number; written: number };
  };
  if (typeof into.setFromBase64 === 'function') {
    const { read, written } = into.setFromBase64(base64);
    if (read !== base64.length) throw new RangeError('the bytes do not fit');
    return written;
  }
  const part = bytesOf(base64);
  target.set(part, at);
  return part.length;
}

// A channel message: JSON text, or one with raw bytes: "b", the message as
// JSON, U+0001 (never raw in JSON text), and the bytes in base64, which
// become its data; a large one after parts of its bytes: "p", the byte count
// of the whole, U+0001 and the part in base64 (undefined: no message yet).
function channelPayload(text: string, partials: Map<number, Gathered>, id: number): unknown {
  const mark = text.charCodeAt(0);
  if (mark !== 98 && mark !== 112) return JSON.parse(text);
  const cut = text.indexOf('\u0001');
  if (cut < 0) throw new Error('a message of bytes without its bytes');
  const base64 = text.substring(cut + 1);
  let gathered = partials.get(id);
  if (mark === 112) {
    if (!gathered) {
      gathered = { bytes: new Uint8Array(Number(text.substring(1, cut))), at: 0 };
      partials.set(id, gathered);
    }
    gathered.at += bytesInto(gathered.bytes, gathered.at, base64);
    return undefined;
  }
  partials.delete(id);
  const message = JSON.parse(text.substring(1, cut)) as Record<string, unknown>;
  if (gathered) bytesInto(gathered.bytes, gathered.at, base64);
  message.data = gathered ? gathered.bytes : bytesOf(base64);
  return message;
}

// Listeners and channels live on the page side; the native side only names
// them when it calls the dispatcher, so a payload is always data that is
// parsed here, never script text.
export function createIpcDispatcher(): IpcDispatcher {
  const listeners = new Map<string, Map<number, (payload: unknown) => void>>();
  const channels = new Map<number, (payload: unknown) => void>();
  const partials = new Map<number, Gathered>();
  // A large text answer's parts, by reply (null: a part could not be read).
  const textReplies = new Map<number, string[] | null>();
  let nextListener = 1;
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
        payload = JSON.parse(payloadJson);
      } catch (error) {
        console.error(`[IPC] Unreadable payload of event ${name}:`, error);
        return;
      }
      for (const handler of [...set.values()]) deliver(handler, payload, `Event ${name}`);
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
        payload = channelPayload(payloadJson, partials, id);
      } catch (error) {
        partials.delete(id);
        console.error(`[IPC] Unreadable payload on channel ${id}:`, error);
        return;
      }
      if (payload !== undefined) deliver(callback, payload, `Channel ${id}`);
    },
    closeChannel(id) {
      channels.delete(id);
      partials.delete(id);
    },
    replyPart(id, payload) {
      let parts = textReplies.get(id);
      if (parts === null) return;
      try {
        if (!parts) {
          parts = [];
          textReplies.set(id, parts);
        }
        const mark = payload.charCodeAt(0);
        if (mark === 116) parts.push(payload.substring(1));
        // The UTF-8 is valid (the native side replaced what was not); a BOM is kept.
        else if (mark === 98)
          parts.push(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytesOf(payload.substring(1))));
        else throw new RangeError('a part of no known form');
      } catch (error) {
        textReplies.set(id, null);
        console.error(`[IPC] Unreadable part of reply ${id}:`, error);
      }
    },
    replyText(answer) {
      const [id, count] = answer.split('/').map(Number) as [number, number];
      const parts = textReplies.get(id);
      textReplies.delete(id);
      if (!parts || parts.length !== count) throw 'the text read did not arrive whole';
      return parts.join('');
    },
    listen(event, handler) {
      const id = nextListener++;
      let set = listeners.get(event);
      if (!set) {
        set = new Map();
        listeners.set(event, set);
      }
      set.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
}

function isDispatcher(value: unknown): value is IpcDispatcher {
  const d = value as Partial<IpcDispatcher> | undefined;
  return (
    !!d &&
    typeof d.dispatch === 'function' &&
    typeof d.channel === 'function' &&
    typeof d.closeChannel === 'function' &&
    typeof d.listen === 'function' &&
    typeof d.unlisten === 'function'
  );
}

/** A bridge over a given dispatcher; `send` carries the calls. */
function bridgeOver(dispatcher: IpcDispatcher, send: (cmd: string, args: unknown) => Promise<unknown>): Bridge {
  return {
    invoke: (cmd, args) => send(cmd, args ?? {}),
    async listen(event, handler) {
      const id = dispatcher.listen(event, handler);
      let unlistened = false;
      return () => {
        if (unlistened) return;
        unlistened = true;
        dispatcher.unlisten(event, id);
      };
    },
    channel(onMessage) {
      const id = dispatcher.channel(onMessage);
      return { id, close: () => dispatcher.closeChannel(id) };
    },
  };
}

export function createNativeBridge(win: Window = window): Bridge {
  const injected = win.__LUMISK_IPC__;
  const dispatcher = isDispatcher(injected) ? injected : createIpcDispatcher();
  const send = async (cmd: string, args: unknown): Promise<unknown> => {
    const handler = win.webkit?.messageHandlers?.ipc;
    if (!handler) throw 'The native call channel is not available';
    const reply = parseReply(await handler.postMessage(callMessage(cmd, args)), dispatcher);
    if ('err' in reply) throw reply.err;
    return reply.ok;
  };
  if (dispatcher !== injected) {
    dispatcher.invoke = (cmd, args) => send(cmd, args ?? {});
    Object.defineProperty(win, '__LUMISK_IPC__', { value: dispatcher, writable: true, configurable: true });
  }
  return bridgeOver(dispatcher, send);
}

/** A bridge for a page opened outside the desktop window (plain browser). */
export function createUnavailableBridge(): Bridge {
  return bridgeOver(createIpcDispatcher(), (cmd) => Promise.reject(`Command ${cmd} not found`));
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
