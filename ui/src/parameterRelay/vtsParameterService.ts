// The page's end of the back end's parameter requests: each
// "vts_parameter_request" becomes exactly one VTube Studio message on the
// client's socket, and the back end's registry hears of every connection
// change and of every parameter list VTube Studio returns.
import { invoke, listen } from '../platform/bridge';
import { API_NAME, API_VERSION } from '../vts';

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

type Kind = 'text' | 'number' | 'boolean' | 'null';

// What each data key must hold when present. Values are copied as they are,
// so a value of another type would reach VTube Studio unchanged: such a
// request is refused instead of being repaired into something it did not say.
function checked(from: Json, key: string, kinds: readonly Kind[]): unknown {
  const value = from[key];
  const kind = value === null ? 'null' : typeof value === 'string' ? 'text' : typeof value;
  if (!(kinds as readonly string[]).includes(kind)) {
    throw new Error(`"${key}" must be ${kinds.join(' or ')}, got ${JSON.stringify(value) ?? String(value)}`);
  }
  return value;
}

// Copies the keys present in `from`, renamed, in the message's own order.
function pick(from: Json, keys: [string, string, readonly Kind[]][]): Json {
  const out: Json = {};
  for (const [source, target, kinds] of keys) {
    if (source in from) out[target] = checked(from, source, kinds);
  }
  return out;
}

// Absent or null: the back end leaves the key out or writes null for "not given".
function optional(from: Json, key: string, kind: Exclude<Kind, 'null'>): unknown {
  return from[key] === undefined || from[key] === null ? undefined : checked(from, key, [kind]);
}

function injectData(data: Json): Json {
  const values = data.parameter_values;
  if (!Array.isArray(values)) throw new Error('"parameter_values" is not an array');
  const faceFound = optional(data, 'face_found', 'boolean');
  const mode = optional(data, 'mode', 'text');
  return {
    faceFound: faceFound === true,
    mode: mode === undefined || mode === '' ? 'set' : mode,
    parameterValues: values.map((entry: unknown) => {
      if (!isRecord(entry)) throw new Error('a parameter value is not an object');
      const out: Json = pick(entry, [
        ['id', 'id', ['text']],
        // A NaN value reaches us as null; VTube Studio answers for it.
        ['value', 'value', ['number', 'null']],
      ]);
      const weight = optional(entry, 'weight', 'number');
      out.weight = weight === undefined || weight === 0 ? 1 : weight;
      return out;
    }),
  };
}

interface RequestRow {
  messageType: string;
  prefix: string;
  body(data: Json): Json;
}

const injectRow: RequestRow = { messageType: 'InjectParameterDataRequest', prefix: 'InjectParams', body: injectData };

// One row per request type the back end emits; any other type is ignored.
const REQUESTS: Readonly<Record<string, RequestRow>> = {
  create_custom_parameter: {
    messageType: 'ParameterCreationRequest',
    prefix: 'CreateCustomParam',
    body: (data) =>
      pick(data, [
        ['parameter_name', 'parameterName', ['text']],
        ['explanation', 'explanation', ['text']],
        ['min', 'min', ['number']],
        ['max', 'max', ['number']],
        ['default_value', 'defaultValue', ['number']],
      ]),
  },
  inject_parameter_data: injectRow,
  inject_parameter_values: injectRow,
  delete_custom_parameter: {
    messageType: 'ParameterDeletionRequest',
    prefix: 'DeleteCustomParam',
    body: (data) => pick(data, [['parameter_name', 'parameterName', ['text']]]),
  },
  get_parameter_list: { messageType: 'InputParameterListRequest', prefix: 'GetParams', body: () => ({}) },
};

// The message for one request, or null for a type we ignore; throws for a malformed request.
export function buildParameterMessage(
  payload: unknown,
  now: number = Date.now(),
): { apiName: string; apiVersion: string; requestID: string; messageType: string; data: Json } | null {
  if (!isRecord(payload)) throw new Error('the request is not an object');
  const { type, data } = payload;
  const row = typeof type === 'string' && Object.hasOwn(REQUESTS, type) ? REQUESTS[type] : undefined;
  if (!row) return null;
  if (!isRecord(data)) throw new Error(`the ${String(type)} request has no data object`);
  return {
    apiName: API_NAME,
    apiVersion: API_VERSION,
    requestID: `${row.prefix}_${Math.floor(now)}`,
    messageType: row.messageType,
    data: row.body(data),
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
