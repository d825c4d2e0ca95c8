// Parameter values for the back end's parameter monitor: the back end asks for
// a batch of names, the client asks VTube Studio for each in turn and hands
// every answer to `handle_vts_parameter_response`.
import { invoke, listen } from '../platform/bridge';
import type { WebSocket } from '../platform/websocket';
import { buildEnvelope, isRecord, requestIds } from './protocol';

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The authenticated socket, or null while VTube Studio has not accepted the plugin. */
export type AuthenticatedSocket = () => WebSocket | null;

export class ParameterMonitorRelay {
  constructor(private readonly authenticatedSocket: AuthenticatedSocket) {}

  /** Listens for the back end's batches for the life of the page. */
  listen(): void {
    listen<unknown>('vts_parameter_monitor_batch_request', (payload) => {
      void this.handleBatch(payload);
    }).catch((error) => console.warn('Failed to setup parameter monitoring listeners:', error));
  }

  async handleBatch(payload: unknown): Promise<void> {
    if (!this.authenticatedSocket()) {
      console.warn('[VTS] Cannot request parameter values: not connected');
      return;
    }
    if (!isRecord(payload) || !Array.isArray(payload.parameter_names) || typeof payload.request_id !== 'string') {
      console.warn('[VTS] Invalid parameter value batch request');
      return;
    }
    const batchId = payload.request_id;
    // One after another: each send is awaited before the next name.
    for (const name of payload.parameter_names) {
      if (typeof name !== 'string') continue;
      const socket = this.authenticatedSocket();
      if (!socket) {
        console.warn('[VTS] Cannot request parameter values: not connected');
        return;
      }
      await this.send(socket, name, requestIds.batchParameter(batchId, name));
    }
  }

  async requestParameterValue(name: string): Promise<void> {
    const socket = this.authenticatedSocket();
    if (!socket) {
      console.warn('[VTS] Cannot request parameter value: not connected');
      return;
    }
    await this.send(socket, name, requestIds.singleParameter(name));
  }

  // Answers are taken by their type and name; their request id is not examined.
  async forwardValue(data: Record<string, unknown>, raw: unknown): Promise<void> {
    const name = data.name;
    if (typeof name !== 'string' || name === '' || !('value' in data) || data.value === undefined) {
      console.warn('[VTS] Invalid parameter value response:', raw);
      return;
    }
    try {
      await invoke('handle_vts_parameter_response', {
        parameterName: name,
        value: data.value,
        min: isNumber(data.min) ? data.min : 0,
        max: isNumber(data.max) ? data.max : 1,
        defaultValue: isNumber(data.defaultValue) ? data.defaultValue : 0,
      });
    } catch (error) {
      console.error('[VTS] Failed to forward parameter value to backend:', error);
    }
  }

  private async send(socket: WebSocket, name: string, requestID: string): Promise<void> {
    const envelope = buildEnvelope('ParameterValueRequest', { name }, requestID);
    try {
      await socket.send(JSON.stringify(envelope));
    } catch (error) {
      console.error(`[VTS] Failed to send parameter value request for ${name}:`, error);
    }
  }
}
