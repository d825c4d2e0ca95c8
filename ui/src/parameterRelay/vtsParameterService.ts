// The page's end of the back end's parameter requests: each
// "vts_parameter_request" becomes exactly one VTube Studio message on the
// client's socket, and the back end's registry hears of every connection
// change and of every parameter list VTube Studio returns.
import { invoke, listen } from '../platform/bridge';
import { API_NAME, API_VERSION } from '../vts/protocol';

// What the relay needs of the VTube Studio client.
export interface RelayClient {
  readonly isConnected: boolean;
  // Sends the text on the client's socket; false when there is no socket.
  sendText(text: string): Promise<boolean>;
}

// What the relay needs of the connection store: a subscription to every change.
export interface RelayConnectionStore {
  getState(): { isConnected: boolean };
  subscribe(listener: (state: { isConnected: boolean }) => void): () => void;
}

type Json = Record<string, unknown>;

interface VtsParameter {
  name: unknown;
  added_by: unknown;
  value: unknown;
  min: unknown;
  max: unknown;
  default_value: unknown;
}

function isRecord(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Copies the keys present in `from`, renamed, in the message's own order.
function pick(from: Json, keys: [string, string][]): Json {
  const out: Json = {};
  for (const [source, target] of keys) {
    if (source in from) out[target] = from[source];
  }
  return out;
}

function injectData(data: Json): Json {
  const values = data.parameter_values;
  if (!Array.isArray(values)) throw new Error('parameter_values is not an array');
  const mode = typeof data.mode === 'string' && data.mode !== '' ? data.mode : 'set';
  return {
    faceFound: data.face_found === true,
    mode,
    parameterValues: values.map((entry: unknown) => {
      if (!isRecord(entry)) throw new Error('a parameter value is not an object');
      const weight = entry.weight;
      const out: Json = pick(entry, [
        ['id', 'id'],
        ['value', 'value'],
      ]);
      out.weight = weight === undefined || weight === null || weight === 0 ? 1 : weight;
      return out;
    }),
  };
}

// The message type, request-id prefix and data for one request, or null for a type we ignore.
export function buildParameterMessage(
  payload: unknown,
  now: number = Date.now(),
): { apiName: string; apiVersion: string; requestID: string; messageType: string; data: Json } | null {
  if (!isRecord(payload)) throw new Error('the request is not an object');
  const data = isRecord(payload.data) ? payload.data : {};
  let messageType: string;
  let prefix: string;
  let body: Json;
  switch (payload.type) {
    case 'create_custom_parameter':
      messageType = 'ParameterCreationRequest';
      prefix = 'CreateCustomParam';
      body = pick(data, [
        ['parameter_name', 'parameterName'],
        ['explanation', 'explanation'],
        ['min', 'min'],
        ['max', 'max'],
        ['default_value', 'defaultValue'],
      ]);
      break;
    case 'inject_parameter_data':
    case 'inject_parameter_values':
      messageType = 'InjectParameterDataRequest';
      prefix = 'InjectParams';
      body = injectData(data);
      break;
    case 'delete_custom_parameter':
      messageType = 'ParameterDeletionRequest';
      prefix = 'DeleteCustomParam';
      body = pick(data, [['parameter_name', 'parameterName']]);
      break;
    case 'get_parameter_list':
      messageType = 'InputParameterListRequest';
      prefix = 'GetParams';
      body = {};
      break;
    default:
      return null;
  }
  return {
    apiName: API_NAME,
    apiVersion: API_VERSION,
    requestID: `${prefix}_${Math.floor(now)}`,
    messageType,
    data: body,
  };
}

function toVtsParameter(entry: unknown): VtsParameter {
  const e = isRecord(entry) ? entry : {};
  const addedBy = e.addedBy;
  // Keys the entry lacks stay absent, so the back end refuses the whole list
  // with its missing-field error and keeps the list it had.
  const out: Json = {};
  if ('name' in e) out.name = e.name;
  out.added_by = typeof addedBy === 'string' && addedBy !== '' ? addedBy : 'VTS';
  if ('value' in e) out.value = e.value;
  if ('min' in e) out.min = e.min;
  if ('max' in e) out.max = e.max;
  if ('defaultValue' in e) out.default_value = e.defaultValue;
  return out as unknown as VtsParameter;
}

// VTube Studio answers with "customParameters" and "defaultParameters"; a
// "parameterList" array is read first where an answer carries one.
export function parameterListOf(data: unknown): VtsParameter[] | null {
  if (!isRecord(data)) return null;
  if (Array.isArray(data.parameterList)) return data.parameterList.map(toVtsParameter);
  const custom = Array.isArray(data.customParameters) ? data.customParameters : null;
  const defaults = Array.isArray(data.defaultParameters) ? data.defaultParameters : null;
  if (!custom && !defaults) return null;
  return [...(custom ?? []), ...(defaults ?? [])].map(toVtsParameter);
}

export class VTSParameterService {
  private unlisten: (() => void) | null = null;
  private storeSubscription: (() => void) | null = null;

  constructor(
    private readonly client: RelayClient,
    private readonly store: RelayConnectionStore,
  ) {}

  async initialize(): Promise<void> {
    await invoke('initialize_parameter_manager');
    this.unlisten?.();
    this.unlisten = null;
    const listening = listen<unknown>('vts_parameter_request', (payload) => {
      void this.handleParameterRequest(payload);
    });
    this.unlisten = await listening;
    // Once for the life of the page: a second subscription would push every
    // change twice after each reconnection.
    if (!this.storeSubscription) {
      this.storeSubscription = this.store.subscribe((state) => {
        invoke('set_parameter_connection_status', { connected: state.isConnected === true }).catch(() => undefined);
      });
    }
    console.log('VTS Parameter Service initialized');
  }

  async handleParameterRequest(payload: unknown): Promise<void> {
    if (!this.client.isConnected) return;
    try {
      const message = buildParameterMessage(payload);
      if (!message) return;
      await this.client.sendText(JSON.stringify(message));
    } catch (error) {
      console.error('Error handling parameter request:', error);
    }
  }

  handleVTSResponse(messageType: string, data: unknown): void {
    switch (messageType) {
      case 'InputParameterListResponse': {
        const parameters = parameterListOf(data);
        if (parameters) invoke('update_parameter_list_from_vts', { parameters }).catch(() => undefined);
        break;
      }
      case 'ParameterCreationResponse':
        console.log('Parameter created successfully:', data);
        break;
      case 'ParameterDeletionResponse':
        console.log('Parameter deleted successfully:', data);
        break;
      default:
        break;
    }
  }

  cleanup(): void {
    this.unlisten?.();
    this.unlisten = null;
  }
}
