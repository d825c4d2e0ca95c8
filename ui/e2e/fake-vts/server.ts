// A VTube Studio stand-in for the tests: a WebSocket server on 127.0.0.1
// that answers the public API's requests the way VTube Studio does and records
// every frame it receives, close frames included. In strict mode it also
// refuses what VTube Studio refuses: request ids outside 1 to 64 characters
// and requests other than the authentication ones before authentication.
import net from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { applyUpdate, defaultEffects, refreshActive, type FakeEffect } from './effects';

export interface RecordedFrame {
  at: number; // performance.now() in this process
  connection: number;
  text?: string;
  json?: any;
  close?: { code: number; reason: string };
}

export interface FakeModel {
  modelName: string;
  modelID: string;
}

// What the user does with VTube Studio's popup that asks to allow the plugin.
export type TokenPopup = 'grant' | 'deny' | 'pending';

export interface FakeVtsOptions {
  // The token VTube Studio issues on a token request; null answers without one.
  issuedToken?: string | null;
  // Tokens that authenticate; the issued token is always among them.
  validTokens?: string[];
  // "deny" answers token requests with errorID 50; "pending" holds them until answerPopup().
  tokenPopup?: TokenPopup;
  // Refuses what VTube Studio refuses (ids, requests before authentication).
  strict?: boolean;
  // Answers of these types wait this long, so that answers arrive slow and out of order.
  answerDelayMs?: Record<string, number>;
  models?: FakeModel[];
  currentModel?: number;
  parameterValues?: Record<string, { value?: number; min?: number; max?: number; defaultValue?: number }>;
  // Holds the WebSocket handshake this long before accepting it.
  handshakeDelayMs?: number;
  // Requests of these types get no answer at all.
  silentTypes?: string[];
  // The post-processing effects (29 by default) and whether post-processing is supported and on.
  effects?: FakeEffect[];
  postProcessingSupported?: boolean;
  postProcessingActive?: boolean;
  // The hotkey list of each model id; models without an entry have the one "Wave" hotkey.
  hotkeys?: Record<string, unknown[]>;
  // The expressions that ExpressionStateRequest reports.
  expressions?: unknown[];
}

export const DEFAULT_HOTKEYS = [
  { name: 'Wave', type: 'TriggerAnimation', file: 'wave.motion3.json', hotkeyID: 'hk-wave', keyCombination: [] },
];

// How long a test waits for the page by default: on a loaded machine the page
// and its browser can take seconds for what takes milliseconds on a quiet one.
const WAIT_MS = 20000;

const API = { apiName: 'VTubeStudioPublicAPI', apiVersion: '1.0' };

// VTube Studio's error ids for the refusals of strict mode and the popup.
export const ERROR_REQUEST_ID_INVALID = 5;
export const ERROR_REQUIRES_AUTHENTICATION = 8;
export const ERROR_USER_DENIED = 50;
export const MAX_REQUEST_ID_LENGTH = 64;
const OPEN_BEFORE_AUTHENTICATION = ['APIStateRequest', 'AuthenticationTokenRequest', 'AuthenticationRequest'];

export const DEFAULT_MODELS: FakeModel[] = [
  { modelName: 'Aurora', modelID: 'model-aurora-0001' },
  { modelName: 'Basil', modelID: 'model-basil-0002' },
  { modelName: 'Basil', modelID: 'model-basil-0003' },
];

export class FakeVtsServer {
  readonly frames: RecordedFrame[] = [];
  private wss: WebSocketServer | null = null;
  private sockets = new Map<number, WebSocket>();
  private connections = 0;
  private subscriptions = new Map<number, Set<string>>();
  private authenticated = new Set<number>();
  private pendingPopups: Array<{ ws: WebSocket; id: string }> = [];
  private currentModel: number;
  // The model's position as VTube Studio holds it; moves change it.
  position = { positionX: 0.1, positionY: -0.2, rotation: 4.5, size: -40 };
  opts: Required<FakeVtsOptions>;
  port = 0;

  constructor(options: FakeVtsOptions = {}) {
    this.opts = {
      issuedToken: options.issuedToken === undefined ? 'fake-token-5b1c9e' : options.issuedToken,
      validTokens: options.validTokens ?? [],
      tokenPopup: options.tokenPopup ?? 'grant',
      strict: options.strict ?? false,
      answerDelayMs: options.answerDelayMs ?? {},
      models: options.models ?? DEFAULT_MODELS,
      currentModel: options.currentModel ?? 0,
      parameterValues: options.parameterValues ?? {},
      handshakeDelayMs: options.handshakeDelayMs ?? 0,
      silentTypes: options.silentTypes ?? [],
      effects: options.effects ?? defaultEffects(),
      postProcessingSupported: options.postProcessingSupported ?? true,
      postProcessingActive: options.postProcessingActive ?? true,
      hotkeys: options.hotkeys ?? {},
      expressions: options.expressions ?? [],
    };
    refreshActive(this.opts.effects);
    this.currentModel = this.opts.currentModel;
  }

  async start(port = 0): Promise<number> {
    const delay = this.opts.handshakeDelayMs;
    this.wss = new WebSocketServer({
      host: '127.0.0.1',
      port,
      verifyClient: (_info, done) => (delay > 0 ? setTimeout(() => done(true), delay) : done(true)),
    });
    await new Promise<void>((resolve, reject) => {
      this.wss!.once('listening', () => resolve());
      this.wss!.once('error', reject);
    });
    this.port = (this.wss.address() as net.AddressInfo).port;
    this.wss.on('connection', (ws) => this.onConnection(ws));
    return this.port;
  }

  async stop(): Promise<void> {
    for (const ws of this.sockets.values()) ws.terminate();
    await new Promise<void>((resolve) => (this.wss ? this.wss.close(() => resolve()) : resolve()));
    this.wss = null;
  }

  get connectionCount(): number {
    return this.connections;
  }

  get openConnections(): number {
    return [...this.sockets.values()].filter((ws) => ws.readyState === ws.OPEN).length;
  }

  requests(messageType?: string): any[] {
    return this.frames.filter((f) => f.json && (!messageType || f.json.messageType === messageType)).map((f) => f.json);
  }

  closeFrames(): Array<{ code: number; reason: string }> {
    return this.frames.filter((f) => f.close).map((f) => f.close!);
  }

  clearFrames(): void {
    this.frames.length = 0;
  }

  // Pushes a message to every open client, as VTube Studio pushes events.
  broadcast(messageType: string, data: Record<string, unknown>, requestID = 'event'): void {
    for (const ws of this.sockets.values()) this.send(ws, messageType, data, requestID);
  }

  closeAll(code = 1000, reason = 'VTube Studio closed'): void {
    for (const ws of this.sockets.values()) ws.close(code, reason);
  }

  // Ends every connection with a TCP FIN and no close frame.
  finAll(): void {
    for (const ws of this.sockets.values()) {
      const socket = (ws as unknown as { _socket: net.Socket })._socket;
      socket.end();
    }
  }

  // Ends every connection with a TCP reset and no close frame.
  resetAll(): void {
    for (const ws of this.sockets.values()) {
      const socket = (ws as unknown as { _socket: net.Socket })._socket;
      socket.resetAndDestroy();
    }
  }

  get pendingPopupCount(): number {
    return this.pendingPopups.length;
  }

  // The user answers the popups that are still open.
  answerPopup(choice: 'grant' | 'deny'): void {
    for (const { ws, id } of this.pendingPopups.splice(0)) this.answerTokenRequest(ws, id, choice);
  }

  // Resolves once no frame has come for `quietMs`: the page has sent what an
  // earlier step set off. A page that never stops sending fails after `timeoutMs`.
  waitQuiet(quietMs = 300, timeoutMs = WAIT_MS): Promise<void> {
    return this.waitFor(() => {
      const last = this.frames.at(-1);
      return performance.now() - (last?.at ?? 0) >= quietMs;
    }, timeoutMs);
  }

  waitFor(predicate: () => boolean, timeoutMs = WAIT_MS): Promise<void> {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const tick = () => {
        if (predicate()) return resolve();
        if (Date.now() - started > timeoutMs) return reject(new Error('fake VTube Studio: condition not met in time'));
        setTimeout(tick, 5);
      };
      tick();
    });
  }

  private onConnection(ws: WebSocket): void {
    const id = ++this.connections;
    this.sockets.set(id, ws);
    this.subscriptions.set(id, new Set());
    ws.on('message', (raw, isBinary) => {
      const text = isBinary ? '' : raw.toString();
      let json: any;
      try {
        json = JSON.parse(text);
      } catch {
        json = undefined;
      }
      this.frames.push({ at: performance.now(), connection: id, text, json });
      if (json) this.answer(ws, id, json);
    });
    ws.on('close', (code, reason) => {
      this.frames.push({ at: performance.now(), connection: id, close: { code, reason: reason.toString() } });
      this.sockets.delete(id);
      this.authenticated.delete(id);
      this.pendingPopups = this.pendingPopups.filter((p) => p.ws !== ws);
    });
    ws.on('error', () => undefined);
  }

  private send(ws: WebSocket, messageType: string, data: Record<string, unknown>, requestID: string): void {
    if (ws.readyState !== ws.OPEN) return;
    const text = JSON.stringify({ ...API, timestamp: Date.now(), requestID, messageType, data });
    const delay = this.opts.answerDelayMs[messageType] ?? 0;
    if (delay > 0) setTimeout(() => ws.readyState === ws.OPEN && ws.send(text), delay);
    else ws.send(text);
  }

  private answerTokenRequest(ws: WebSocket, id: string, choice: 'grant' | 'deny'): void {
    if (choice === 'deny') return this.error(ws, id, ERROR_USER_DENIED, 'User has denied API access for your plugin.');
    const token = this.opts.issuedToken;
    this.send(ws, 'AuthenticationTokenResponse', token === null ? {} : { authenticationToken: token }, id);
  }

  // Strict mode's refusals, in VTube Studio's order: the id first, then authentication.
  private refusal(connection: number, msg: any): { errorID: number; message: string } | null {
    if (!this.opts.strict) return null;
    const id = msg.requestID;
    if (typeof id !== 'string' || id.length < 1 || id.length > MAX_REQUEST_ID_LENGTH) {
      return { errorID: ERROR_REQUEST_ID_INVALID, message: 'Request ID has to be between 1 and 64 characters long.' };
    }
    if (!this.authenticated.has(connection) && !OPEN_BEFORE_AUTHENTICATION.includes(msg.messageType)) {
      return { errorID: ERROR_REQUIRES_AUTHENTICATION, message: 'This request requires authentication.' };
    }
    return null;
  }

  private error(ws: WebSocket, requestID: string, errorID: number, message: string): void {
    this.send(ws, 'APIError', { errorID, message }, requestID);
  }

  private model(): FakeModel | undefined {
    return this.opts.models[this.currentModel];
  }

  private answer(ws: WebSocket, connection: number, msg: any): void {
    const id: string = msg.requestID ?? '';
    const data = msg.data ?? {};
    const model = this.model();
    if (this.opts.silentTypes.includes(msg.messageType)) return;
    const refused = this.refusal(connection, msg);
    if (refused)
      return this.error(ws, typeof msg.requestID === 'string' ? msg.requestID : '', refused.errorID, refused.message);
    switch (msg.messageType) {
      case 'AuthenticationTokenRequest':
        if (this.opts.tokenPopup === 'pending') {
          this.pendingPopups.push({ ws, id });
          return;
        }
        return this.answerTokenRequest(ws, id, this.opts.tokenPopup);
      case 'AuthenticationRequest': {
        const tokens = [...(this.opts.issuedToken === null ? [] : [this.opts.issuedToken]), ...this.opts.validTokens];
        const valid = typeof data.authenticationToken === 'string' && tokens.includes(data.authenticationToken);
        if (valid) this.authenticated.add(connection);
        return this.send(
          ws,
          'AuthenticationResponse',
          {
            authenticated: valid,
            reason: valid
              ? 'Token valid. The plugin is authenticated for the duration of this session.'
              : 'Token invalid. The plugin is not authenticated.',
          },
          id,
        );
      }
      case 'EventSubscriptionRequest': {
        const subs = this.subscriptions.get(connection)!;
        if (data.subscribe) subs.add(data.eventName);
        else subs.delete(data.eventName);
        return this.send(
          ws,
          'EventSubscriptionResponse',
          { subscribedEventCount: subs.size, subscribedEvents: [...subs] },
          id,
        );
      }
      case 'CurrentModelRequest':
        return this.send(
          ws,
          'CurrentModelResponse',
          {
            modelLoaded: model !== undefined,
            modelName: model?.modelName ?? '',
            modelID: model?.modelID ?? '',
            modelPosition: { ...this.position },
          },
          id,
        );
      case 'AvailableModelsRequest':
        return this.send(
          ws,
          'AvailableModelsResponse',
          {
            numberOfModels: this.opts.models.length,
            availableModels: this.opts.models.map((m, i) => ({ ...m, modelLoaded: i === this.currentModel })),
          },
          id,
        );
      case 'ExpressionStateRequest':
        return this.send(
          ws,
          'ExpressionStateResponse',
          {
            modelLoaded: true,
            modelName: model?.modelName ?? '',
            modelID: model?.modelID ?? '',
            expressions: this.opts.expressions,
          },
          id,
        );
      case 'HotkeysInCurrentModelRequest': {
        const modelID: string = data.modelID ?? model?.modelID ?? '';
        return this.send(
          ws,
          'HotkeysInCurrentModelResponse',
          {
            modelLoaded: true,
            modelName: model?.modelName ?? '',
            modelID,
            availableHotkeys: this.opts.hotkeys[modelID] ?? DEFAULT_HOTKEYS,
          },
          id,
        );
      }
      case 'HotkeyTriggerRequest':
        this.send(ws, 'HotkeyTriggerResponse', { hotkeyID: data.hotkeyID }, id);
        if (this.subscriptions.get(connection)!.has('HotkeyTriggeredEvent')) {
          this.send(ws, 'HotkeyTriggeredEvent', { hotkeyID: data.hotkeyID, hotkeyTriggeredByAPI: true }, 'event');
        }
        return;
      case 'ModelLoadRequest': {
        const index = this.opts.models.findIndex((m) => m.modelID === data.modelID);
        if (index < 0) return this.error(ws, id, 153, 'No model with this ID found.');
        this.currentModel = index;
        this.send(ws, 'ModelLoadResponse', { modelID: data.modelID }, id);
        if (this.subscriptions.get(connection)!.has('ModelLoadedEvent')) {
          const loaded = this.opts.models[index]!;
          setTimeout(() => this.send(ws, 'ModelLoadedEvent', { modelLoaded: true, ...loaded }, 'event'), 50);
        }
        return;
      }
      case 'ParameterValueRequest': {
        const value = this.opts.parameterValues[data.name];
        if (!value) return this.error(ws, id, 500, `Parameter ${data.name} not found.`);
        return this.send(ws, 'ParameterValueResponse', { name: data.name, addedBy: 'VTube Studio', ...value }, id);
      }
      case 'ParameterCreationRequest':
        return this.send(ws, 'ParameterCreationResponse', { parameterName: data.parameterName }, id);
      case 'ParameterDeletionRequest':
        return this.send(ws, 'ParameterDeletionResponse', { parameterName: data.parameterName }, id);
      case 'InjectParameterDataRequest':
        return this.send(ws, 'InjectParameterDataResponse', {}, id);
      case 'InputParameterListRequest':
        // VTube Studio's own form: custom and default parameters apart.
        return this.send(
          ws,
          'InputParameterListResponse',
          {
            modelLoaded: true,
            modelName: 'Aurora',
            modelID: 'm1',
            customParameters: [{ name: 'LMSK_Test', addedBy: 'Lumisk', value: 0.25, min: 0, max: 1, defaultValue: 0 }],
            defaultParameters: [{ name: 'FaceAngleX', addedBy: '', value: 0, min: -30, max: 30, defaultValue: 0 }],
          },
          id,
        );
      case 'MoveModelRequest': {
        this.send(ws, 'MoveModelResponse', {}, id);
        // The model goes where an absolute move sends it, and the event
        // reports all of where it is: a report that comes late then still
        // agrees with the page's own last change. A relative move is reported
        // by its steps alone.
        const p = { positionX: 0, positionY: 0, rotation: 0, size: 0 };
        const target = data.valuesAreRelativeToModel === true ? p : this.position;
        for (const key of Object.keys(p) as Array<keyof typeof p>)
          if (typeof data[key] === 'number') target[key] = data[key];
        if (this.subscriptions.get(connection)!.has('ModelMovedEvent')) {
          this.send(
            ws,
            'ModelMovedEvent',
            { modelID: model?.modelID ?? '', modelName: model?.modelName ?? '', modelPosition: { ...target } },
            'event',
          );
        }
        return;
      }
      case 'PostProcessingListRequest': {
        const effects = this.opts.effects;
        return this.send(
          ws,
          'PostProcessingListResponse',
          {
            postProcessingSupported: this.opts.postProcessingSupported,
            postProcessingActive: this.opts.postProcessingActive,
            canSendPostProcessingUpdateRequestRightNow: true,
            restrictedEffectsAllowed: false,
            presetIsActive: false,
            activePreset: '',
            presetCount: 1,
            activeEffectCount: effects.filter((e) => e.effectIsActive).length,
            effectCountBeforeFilter: effects.length,
            configCountBeforeFilter: effects.reduce((n, e) => n + e.configEntries.length, 0),
            effectCountAfterFilter: effects.length,
            configCountAfterFilter: effects.reduce((n, e) => n + e.configEntries.length, 0),
            postProcessingEffects: JSON.parse(JSON.stringify(effects)),
            postProcessingPresets: ['Their own preset'],
          },
          id,
        );
      }
      case 'PostProcessingUpdateRequest': {
        if (typeof data.postProcessingOn === 'boolean') this.opts.postProcessingActive = data.postProcessingOn;
        applyUpdate(this.opts.effects, data);
        return this.send(
          ws,
          'PostProcessingUpdateResponse',
          {
            postProcessingActive: this.opts.postProcessingActive,
            presetIsActive: false,
            activePreset: '',
            activeEffectCount: this.opts.effects.filter((e) => e.effectIsActive).length,
          },
          id,
        );
      }
      case 'ArtMeshListRequest':
        return this.send(
          ws,
          'ArtMeshListResponse',
          {
            modelLoaded: true,
            numberOfArtMeshNames: 1,
            numberOfArtMeshTags: 0,
            artMeshNames: ['Face'],
            artMeshTags: [],
          },
          id,
        );
      default:
        return this.error(ws, id, 8, `Unknown message type: ${msg.messageType}`);
    }
  }
}

// A TCP listener that accepts and never answers the WebSocket handshake; with
// dropAfterMs it ends each connection that long after accepting it, so the
// opening fails late.
export async function startSilentListener(
  options: { dropAfterMs?: number } = {},
): Promise<{ port: number; close(): Promise<void> }> {
  const sockets = new Set<net.Socket>();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => undefined);
    if (options.dropAfterMs !== undefined) setTimeout(() => socket.destroy(), options.dropAfterMs);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  return {
    port: (server.address() as net.AddressInfo).port,
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}

// A port on 127.0.0.1 with nothing listening.
export async function closedPort(): Promise<number> {
  const server = net.createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  const port = (server.address() as net.AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}
