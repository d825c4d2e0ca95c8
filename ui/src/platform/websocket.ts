// The page side of the framework's WebSocket client. Frames arrive on a
// channel as WsMessage values; a transport that fails without a close frame
// delivers a final {type: "Close", data: null}.
import { channel, invoke } from './bridge';

export type WsMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: Uint8Array }
  | { type: 'Close'; data: { code: number; reason: string } | null };

/** What the page sends: the bytes of a frame as a list of numbers. */
export type WsOutgoing =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null };

type MessageListener = (m: WsMessage) => void;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class WebSocket {
  private listeners: MessageListener[] = [];
  // Frames that arrive before the first listener is added are kept, so the
  // owner never misses the peer's first words.
  private early: WsMessage[] = [];
  private closed = false;

  private constructor(
    readonly id: number,
    private readonly release: () => void,
  ) {}

  static async connect(url: string): Promise<WebSocket> {
    let socket: WebSocket | null = null;
    const pending: WsMessage[] = [];
    const ch = channel((payload) => {
      const message = payload as WsMessage;
      if (socket) socket.deliver(message);
      else pending.push(message);
    });
    let id: number;
    try {
      id = await invoke<number>('plugin:websocket|connect', { url, onMessage: ch.id });
    } catch (error) {
      ch.close();
      throw errorText(error);
    }
    socket = new WebSocket(id, () => ch.close());
    for (const message of pending) socket.deliver(message);
    return socket;
  }

  addListener(cb: MessageListener): () => void {
    this.listeners.push(cb);
    if (this.early.length > 0) {
      const queued = this.early;
      this.early = [];
      for (const message of queued) cb(message);
    }
    return () => {
      this.listeners = this.listeners.filter((l) => l !== cb);
    };
  }

  async send(m: WsOutgoing | string): Promise<void> {
    const message: WsOutgoing = typeof m === 'string' ? { type: 'Text', data: m } : m;
    await invoke('plugin:websocket|send', { id: this.id, message });
  }

  async disconnect(): Promise<void> {
    await this.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } });
  }

  private deliver(message: WsMessage): void {
    if (this.closed) return;
    if (message.type === 'Close') {
      this.closed = true;
      this.release();
    }
    if (this.listeners.length === 0) {
      this.early.push(message);
      return;
    }
    for (const listener of [...this.listeners]) {
      try {
        listener(message);
      } catch (error) {
        console.error('[WebSocket] Listener failed:', error);
      }
    }
  }
}
