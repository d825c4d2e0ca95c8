// The VTube Studio public API envelope and the request-id forms the client
// uses. Plain requests are dispatched by their answer's type, so their ids
// only need the fixed prefixes; awaited requests are matched by id and carry a
// page-wide counter so that two of one type in the same millisecond stay apart.

export const API_NAME = 'VTubeStudioPublicAPI';
export const API_VERSION = '1.0';

export interface VtsEnvelope {
  apiName: string;
  apiVersion: string;
  requestID: string;
  messageType: string;
  data: Record<string, unknown>;
}

export interface VtsMessage {
  messageType: string;
  data?: unknown;
  requestID?: string;
  [key: string]: unknown;
}

// Key order is part of the wire form: apiName, apiVersion, requestID, messageType, data.
export function buildEnvelope(
  messageType: string,
  data: Record<string, unknown> | undefined,
  requestID: string,
): VtsEnvelope {
  return {
    apiName: API_NAME,
    apiVersion: API_VERSION,
    requestID,
    messageType,
    data: data ?? {},
  };
}

let awaitedCounter = 0;

export const requestIds = {
  plain: (now = Date.now()) => `Lumisk_${now}`,
  modelLoad: (now = Date.now()) => `ModelLoad_${now}`,
  subscribe: (eventName: string, now = Date.now()) => `EventSub_${eventName}_${now}`,
  unsubscribe: (eventName: string, now = Date.now()) => `EventUnsub_${eventName}_${now}`,
  awaited: (messageType: string, now = Date.now()) => `${messageType}_${now}_${++awaitedCounter}`,
  batchParameter: (batchId: string, name: string) => `${batchId}_${name}`,
  singleParameter: (name: string, now = Date.now()) => `param_request_${name}_${now}`,
};

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
