// The VTube Studio public API envelope and the request-id forms the client
// uses. Plain requests are dispatched by their answer's type, so their ids
// only need the fixed prefixes; awaited requests are matched by id and carry a
// page-wide counter so that two of one type in the same millisecond stay apart.
// VTube Studio refuses an id outside 1 to 64 characters (RequestIDInvalid), so
// the forms that carry a parameter name cut the name where the id would be
// longer; their answers are matched by type and name, never by id.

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

export const MAX_REQUEST_ID_LENGTH = 64;

// prefix + name + suffix, with the name cut so that the id fits; a cut never
// splits a surrogate pair. A prefix that alone is too long is cut as well.
export function idWithName(prefix: string, name: string, suffix = ''): string {
  const room = MAX_REQUEST_ID_LENGTH - prefix.length - suffix.length;
  if (room < 0) return cutText(prefix + suffix, MAX_REQUEST_ID_LENGTH);
  return prefix + cutText(name, room) + suffix;
}

function cutText(text: string, length: number): string {
  if (text.length <= length) return text;
  const cut = text.slice(0, length);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

let awaitedCounter = 0;

export const requestIds = {
  plain: (now = Date.now()) => `Lumisk_${now}`,
  modelLoad: (now = Date.now()) => `ModelLoad_${now}`,
  subscribe: (eventName: string, now = Date.now()) => `EventSub_${eventName}_${now}`,
  unsubscribe: (eventName: string, now = Date.now()) => `EventUnsub_${eventName}_${now}`,
  awaited: (messageType: string, now = Date.now()) => `${messageType}_${now}_${++awaitedCounter}`,
  batchParameter: (batchId: string, name: string) => idWithName(`${batchId}_`, name),
  singleParameter: (name: string, now = Date.now()) => idWithName('param_request_', name, `_${now}`),
};

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
