// What one frame of the framework's WebSocket client carries for the client:
// a text to parse, the end of the connection, or nothing to act on.
import type { WsMessage } from '../platform/websocket';
import { isRecord } from './protocol';

export type Frame = { kind: 'text'; text: string } | { kind: 'close' } | { kind: 'ignored' };

export function readFrame(message: WsMessage | unknown): Frame {
  if (typeof message === 'string') return { kind: 'text', text: message };
  if (!isRecord(message)) {
    console.warn('Received invalid message format:', typeof message);
    return { kind: 'ignored' };
  }
  if (typeof message.data === 'string') return { kind: 'text', text: message.data };
  if (message.type === 'Ping') return { kind: 'ignored' };
  if (message.type === 'Close') return { kind: 'close' };
  try {
    return { kind: 'text', text: JSON.stringify(message) };
  } catch {
    console.warn('Received non-parseable message:', message.type);
    return { kind: 'ignored' };
  }
}
