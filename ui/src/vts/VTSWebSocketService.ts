// The page's one connection to VTube Studio's public API. It opens the socket
// through the framework's WebSocket client, authenticates as the "Lumisk"
// plugin, keeps a cache of what VTube Studio last reported, and starts and
// stops the areas that depend on the connection.
import { invoke, listen } from '../platform/bridge';
import { getSecret, setSecret } from '../platform/secrets';
import { WebSocket, type WsMessage } from '../platform/websocket';
import { vtsDependents, type ParameterRelay } from '../services/vtsDependents';
import { DEFAULT_VTS_URL, LOOPBACK_HOST, formatWebSocketUrl, portOfUrl } from './address';
import { useVtsConnectionStore, type VtsModelEntry } from './connectionStore';
import { EventEmitter } from '../lib/EventEmitter';
import { PLUGIN_ICON } from './pluginIcon';
import { buildEnvelope, isRecord, requestIds, type VtsMessage } from './protocol';

export const CONNECTION_TIMEOUT_MS = 5000;
export const AWAITED_REQUEST_TIMEOUT_MS = 10000;
export const UNSUBSCRIBE_SETTLE_MS = 100;
const POSITION_MAX_AGE_MS = 5000;
const CLIENT_MAX_LISTENERS = 20;

export const CONNECTION_TIMEOUT_TEXT = 'Connection timeout - Could not connect to VTube Studio within 5 seconds';
export const PLUGIN_TOKEN_SECRET = 'vts_plugin_token';
export const WAS_CONNECTED_KEY = 'vts_was_connected';
export const CONFIG_FILE_KEY = 'plugin_config.json';

export const VTS_EVENT_SUBSCRIPTIONS: ReadonlyArray<{ event: string; config: Record<string, unknown> }> = [
  { event: 'HotkeyTriggeredEvent', config: { ignoreHotkeysTriggeredByAPI: false } },
  { event: 'ModelAnimationEvent', config: { ignoreLive2DItems: true, ignoreIdleAnimations: false } },
  { event: 'ModelLoadedEvent', config: {} },
  { event: 'ModelConfigChangedEvent', config: {} },
  { event: 'ModelMovedEvent', config: {} },
  { event: 'PostProcessingEvent', config: {} },
  { event: 'ItemEvent', config: { itemInstanceIDs: [], itemFileNames: [] } },
  { event: 'TrackingStatusChangedEvent', config: {} },
];

export interface ModelPosition {
  positionX: number;
  positionY: number;
  rotation: number;
  size: number;
}

export interface MoveModelOptions {
  positionX?: number;
  positionY?: number;
  rotation?: number;
  size?: number;
  timeInSeconds?: number;
  valuesAreRelativeToModel?: boolean;
}

export interface PostProcessingOptions {
  postProcessingOn?: boolean;
  setPostProcessingPreset?: boolean;
  setPostProcessingValues?: boolean;
  presetToSet?: string;
  postProcessingFadeTime?: number;
  setAllOtherValuesToDefault?: boolean;
  usingRestrictedEffects?: boolean;
  randomizeAll?: boolean;
  randomizeAllChaosLevel?: number;
  postProcessingValues?: unknown[];
}

export interface PostProcessingData {
  effects: unknown[];
  supported: boolean;
  active: boolean;
  fullData: unknown;
}

export interface AnimationState {
  name: unknown;
  eventType: unknown;
  animationLength: unknown;
  isIdleAnimation: unknown;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch (error) {
    console.error(`[VTS] Failed to store ${key}:`, error);
  }
}

export class VTSWebSocketService extends EventEmitter {
  private ws: WebSocket | null = null;
  private _isConnected = false;
  private connectionTimeout: ReturnType<typeof setTimeout> | null = null;
  private authToken: string | null = null;
  readonly pluginName = 'Lumisk';
  readonly pluginDeveloper = 'Orvadel';
  private vtsUrl = DEFAULT_VTS_URL;
  readonly configFile = CONFIG_FILE_KEY;

  modelName = '';
  modelId = '';
  modelPosition: ModelPosition | null = null;
  lastPositionUpdate: number | null = null;
  hotkeys: Record<string, unknown[]> = {};
  models: VtsModelEntry[] = [];
  expressions: unknown[] = [];
  animationState: AnimationState | null = null;
  postProcessingData: PostProcessingData | null = null;

  // Each connect and disconnect starts a new attempt; a socket that opens for
  // an older attempt is closed instead of taken.
  private attempt = 0;
  private openingAttempt: { attempt: number; timedOut: boolean } | null = null;
  private detachSocketListener: (() => void) | null = null;
  private authRequestId: string | null = null;
  private parameterRelay: Promise<ParameterRelay> | null = null;
  private dependentCleanup: Promise<void> | null = null;

  // Settles once the plugin token has been read from the secret store.
  readonly ready: Promise<void>;

  constructor() {
    super();
    this.setMaxListeners(CLIENT_MAX_LISTENERS);
    this.loadConfig();
    this.ready = getSecret(PLUGIN_TOKEN_SECRET)
      .then((token) => {
        if (token) this.authToken = token;
      })
      .catch(() => undefined);
    listen<unknown>('vts_parameter_monitor_batch_request', (payload) => {
      void this.handleParameterBatch(payload);
    }).catch((error) => console.warn('Failed to setup parameter monitoring listeners:', error));
  }

  get isConnected(): boolean {
    return this._isConnected && this.ws !== null;
  }

  getVtsUrl(): string {
    return this.vtsUrl;
  }

  setVtsUrl(address: string): void {
    this.vtsUrl = address;
    this.writeConnectionRecord();
  }

  formatWebSocketUrl(text: string): string {
    return formatWebSocketUrl(text);
  }

  async shouldAutoConnect(): Promise<boolean> {
    await this.ready;
    return readStorage(WAS_CONNECTED_KEY) === 'true' && this.authToken !== null;
  }

  // ---- connection ---------------------------------------------------------

  async connect(address?: string): Promise<void> {
    if (this.ws || (this.openingAttempt && !this.openingAttempt.timedOut)) {
      console.log('Already connected or connecting.');
      return;
    }
    if (address !== undefined) this.vtsUrl = formatWebSocketUrl(address);
    const attempt = ++this.attempt;
    const opening = { attempt, timedOut: false };
    this.openingAttempt = opening;
    const store = useVtsConnectionStore.getState();
    store.setConnecting();

    this.clearConnectionTimer();
    this.connectionTimeout = setTimeout(() => {
      this.connectionTimeout = null;
      if (this._isConnected) return;
      opening.timedOut = true;
      console.error('Connection timeout after 5 seconds');
      this.handleConnectionFailure(CONNECTION_TIMEOUT_TEXT);
    }, CONNECTION_TIMEOUT_MS);

    await this.ready;
    let socket: WebSocket;
    try {
      socket = await WebSocket.connect(this.vtsUrl);
    } catch (error) {
      if (this.openingAttempt === opening) this.openingAttempt = null;
      console.error('WebSocket connection error:', errorText(error));
      // A timed-out or abandoned attempt has already been reported.
      if (attempt === this.attempt && !opening.timedOut) {
        this.handleConnectionFailure(`Failed to connect: ${errorText(error)}`);
      }
      return;
    }
    if (this.openingAttempt === opening) this.openingAttempt = null;
    if (attempt !== this.attempt) {
      console.log('VTS Service: Closing a socket that opened after its attempt was abandoned');
      socket.disconnect().catch((error) => console.error('Error disconnecting WebSocket:', error));
      return;
    }

    this.ws = socket;
    this.detachSocketListener = socket.addListener((message) => this.onSocketMessage(socket, message));
    console.log('WebSocket connection opened, starting authentication...');
    this.clearConnectionTimer();
    if (this.authToken) this.sendAuthenticationRequest();
    else this.sendTokenRequest();
  }

  async disconnect(): Promise<void> {
    console.log('VTS Service: Manual disconnect requested');
    this.clearConnectionTimer();
    this.attempt++;
    this.openingAttempt = null;
    this.authRequestId = null;
    const socket = this.ws;

    if (socket && this._isConnected) {
      try {
        this.unsubscribeAllEvents();
        await sleep(UNSUBSCRIBE_SETTLE_MS);
      } catch (error) {
        console.warn('Failed to unsubscribe from events:', error);
      }
    }
    try {
      vtsDependents().hotkeyTimers.cleanupHotkeyTimers();
    } catch (error) {
      console.warn('Failed to cleanup hotkey timers:', error);
    }
    await this.runDependentCleanup();

    const store = useVtsConnectionStore.getState();
    if (socket) {
      console.log('VTS Service: Closing WebSocket connection');
      // Our own close must not come back as an unexpected disconnection.
      if (this.ws === socket) this.detachSocket();
      try {
        await socket.disconnect();
      } catch (error) {
        console.error('Error disconnecting WebSocket:', error);
      }
      this.ws = null;
      this._isConnected = false;
      this.lastPositionUpdate = null;
      writeStorage(WAS_CONNECTED_KEY, 'false');
      console.log('VTS Service: WebSocket connection closed, updating disconnected state');
      this.clearEffectsData();
      store.setDisconnected();
      this.cleanup();
    } else {
      console.log('VTS Service: No active WebSocket, setting disconnected state');
      this._isConnected = false;
      writeStorage(WAS_CONNECTED_KEY, 'false');
      store.setDisconnected();
      this.cleanup();
    }
  }

  private handleConnectionFailure(text: string): void {
    this.clearConnectionTimer();
    this._isConnected = false;
    const store = useVtsConnectionStore.getState();
    store.setConnectionError(text);
    store.setDisconnected();
    this.detachSocket();
    this.ws = null;
  }

  private handleUnexpectedDisconnection(reason: string): void {
    console.log('VTS Service: Handling unexpected disconnection -', reason);
    this.clearConnectionTimer();
    this._isConnected = false;
    this.authRequestId = null;
    this.lastPositionUpdate = null;
    this.clearEffectsData();
    this.detachSocket();
    this.ws = null;
    writeStorage(WAS_CONNECTED_KEY, 'false');
    void this.runDependentCleanup();
    useVtsConnectionStore.getState().setDisconnected();
    console.log('VTS Service: Disconnected state updated');
    this.cleanup();
  }

  // The user refused the plugin (or VTube Studio rejected the request): this
  // attempt cannot go on, so it ends instead of waiting forever.
  private endRefusedAttempt(): void {
    const socket = this.ws;
    console.error('VTS Service: Authentication was refused, closing the connection');
    this.authRequestId = null;
    this.detachSocket();
    this.ws = null;
    this._isConnected = false;
    socket?.disconnect().catch((error) => console.error('Error disconnecting WebSocket:', error));
    useVtsConnectionStore.getState().setDisconnected();
  }

  private detachSocket(): void {
    this.detachSocketListener?.();
    this.detachSocketListener = null;
  }

  private clearConnectionTimer(): void {
    if (this.connectionTimeout !== null) {
      clearTimeout(this.connectionTimeout);
      this.connectionTimeout = null;
    }
  }

  private clearEffectsData(): void {
    this.postProcessingData = null;
    try {
      vtsDependents().effects.clearEffectsData();
    } catch (error) {
      console.warn('[VTS] Effects data not cleared:', errorText(error));
    }
  }

  private loadConfig(): void {
    const raw = readStorage(CONFIG_FILE_KEY);
    if (raw === null) {
      console.log('No configuration file found. Proceeding without loading.');
      return;
    }
    try {
      const record: unknown = JSON.parse(raw);
      if (!isRecord(record)) throw new Error('not an object');
      if (typeof record.vts_url === 'string') this.vtsUrl = record.vts_url;
      else if (typeof record.api_url === 'string') this.vtsUrl = record.api_url;
      else if (typeof record.port === 'string' || typeof record.port === 'number') {
        this.vtsUrl = `ws://${LOOPBACK_HOST}:${record.port}`;
      }
    } catch {
      console.log('No configuration file found. Proceeding without loading.');
    }
  }

  private writeConnectionRecord(): void {
    writeStorage(CONFIG_FILE_KEY, JSON.stringify({ vts_url: this.vtsUrl, port: portOfUrl(this.vtsUrl) }));
  }

  // ---- receiving ----------------------------------------------------------

  private onSocketMessage(socket: WebSocket, message: WsMessage | unknown): void {
    if (socket !== this.ws) return;
    let text: string;
    if (typeof message === 'string') {
      text = message;
    } else if (isRecord(message)) {
      if (typeof message.data === 'string') {
        text = message.data;
      } else if (message.type === 'Ping') {
        return;
      } else if (message.type === 'Close') {
        console.log('WebSocket closed unexpectedly:', message);
        this.handleUnexpectedDisconnection('WebSocket connection closed');
        return;
      } else {
        try {
          text = JSON.stringify(message);
        } catch {
          console.warn('Received non-parseable message:', message.type);
          return;
        }
      }
    } else {
      console.warn('Received invalid message format:', typeof message);
      return;
    }
    try {
      const parsed: unknown = JSON.parse(text);
      Promise.resolve(this.handleMessage(parsed)).catch((error) =>
        console.error('Error parsing WebSocket message:', error),
      );
    } catch (error) {
      console.error('Error parsing WebSocket message:', error);
    }
  }

  // Dispatch by message type; data that fail a row's shape check are ignored.
  private async handleMessage(message: unknown): Promise<void> {
    if (!isRecord(message) || typeof message.messageType !== 'string') return;
    const msg = message as VtsMessage;
    const data = isRecord(msg.data) ? msg.data : {};
    const emitMessage = () => this.emit('message', msg);

    switch (msg.messageType) {
      case 'AuthenticationTokenResponse':
        await this.onTokenResponse(data);
        return;
      case 'AuthenticationResponse':
        this.onAuthenticationResponse(data);
        return;
      case 'HotkeysInCurrentModelResponse':
        if (typeof data.modelID === 'string' && Array.isArray(data.availableHotkeys)) {
          this.hotkeys[data.modelID] = data.availableHotkeys;
          this.emit('hotkeysUpdated', this.hotkeys);
        }
        return;
      case 'AvailableModelsResponse':
        if (Array.isArray(data.availableModels)) {
          this.models = data.availableModels as VtsModelEntry[];
          useVtsConnectionStore.getState().updateModels(this.models);
          if (this.modelId) this.requestHotkeys(this.modelId);
        }
        return;
      case 'CurrentModelResponse':
        this.onCurrentModel(data);
        return;
      case 'ModelAnimationEvent':
        if (
          'animationName' in data &&
          'animationEventType' in data &&
          'animationLength' in data &&
          'isIdleAnimation' in data
        ) {
          this.animationState = {
            name: data.animationName,
            eventType: data.animationEventType,
            animationLength: data.animationLength,
            isIdleAnimation: data.isIdleAnimation,
          };
          this.emit('animationStateUpdated', this.animationState);
        }
        return;
      case 'ExpressionStateResponse':
        if (Array.isArray(data.expressions)) {
          this.expressions = data.expressions;
          this.emit('expressionsUpdated', this.expressions);
        }
        return;
      case 'PostProcessingListResponse':
        this.postProcessingData = {
          effects: Array.isArray(data.postProcessingEffects) ? data.postProcessingEffects : [],
          supported: data.postProcessingSupported === true,
          active: data.postProcessingActive === true,
          fullData: data,
        };
        this.emit('postProcessingUpdated', this.postProcessingData);
        return;
      case 'PostProcessingUpdateResponse':
        this.requestPostProcessingList();
        return;
      case 'HotkeyTriggeredEvent':
        this.requestExpressionState();
        this.emit('hotkeyTriggered', msg.data);
        return;
      case 'ItemEvent': {
        const position = data.itemPosition;
        if (
          'itemEventType' in data &&
          'itemInstanceID' in data &&
          'itemFileName' in data &&
          isRecord(position) &&
          'x' in position &&
          'y' in position
        ) {
          const event = {
            itemEventType: data.itemEventType,
            itemInstanceID: data.itemInstanceID,
            itemFileName: data.itemFileName,
            itemPosition: position,
          };
          this.emit('itemEvent', event);
          console.log('[VTS] Item event:', event);
        }
        return;
      }
      case 'PostProcessingEvent':
        console.log('PostProcessingEvent received:', msg.data);
        this.emit('postProcessingEvent', msg.data);
        return;
      case 'ModelConfigChangedEvent':
        if (this.modelId) {
          console.log('Model config changed, refreshing hotkeys...');
          this.requestHotkeys(this.modelId);
        }
        return;
      case 'EventSubscriptionResponse':
        if ('subscribedEventCount' in data) {
          console.log(`Successfully subscribed to ${String(data.subscribedEventCount)} events`);
        }
        return;
      case 'ModelLoadResponse':
        console.log('Model load requested, waiting for ModelLoadedEvent.');
        return;
      case 'ModelLoadedEvent':
        if (data.modelLoaded === true) {
          this.requestCurrentModel();
          this.requestExpressionState();
          this.emit('modelLoaded', {
            modelLoaded: true,
            modelName: typeof data.modelName === 'string' ? data.modelName : '',
            modelId: typeof data.modelID === 'string' ? data.modelID : '',
          });
        }
        return;
      case 'MoveModelResponse':
        return;
      case 'ParameterCreationResponse':
        console.log('Parameter creation response:', msg.data);
        this.relay(msg.messageType, msg.data);
        return;
      case 'ParameterDeletionResponse':
        console.log('Parameter deletion response:', msg.data);
        this.relay(msg.messageType, msg.data);
        return;
      case 'InjectParameterDataResponse':
        this.relay(msg.messageType, msg.data);
        return;
      case 'InputParameterListResponse':
        console.log('Parameter list response:', msg.data);
        this.relay(msg.messageType, msg.data);
        emitMessage();
        return;
      case 'ParameterValueResponse':
        await this.onParameterValue(data, msg.data);
        return;
      case 'ModelMovedEvent': {
        const p = data.modelPosition;
        if (
          'modelID' in data &&
          'modelName' in data &&
          isRecord(p) &&
          'positionX' in p &&
          'positionY' in p &&
          'size' in p &&
          'rotation' in p
        ) {
          this.modelPosition = {
            positionX: p.positionX as number,
            positionY: p.positionY as number,
            rotation: p.rotation as number,
            size: p.size as number,
          };
          this.emit('modelPositionUpdated', this.modelPosition);
          this.emit('modelMoved', this.modelPosition);
        }
        return;
      }
      case 'TrackingStatusChangedEvent':
        if (
          typeof data.faceFound === 'boolean' &&
          typeof data.leftHandFound === 'boolean' &&
          typeof data.rightHandFound === 'boolean'
        ) {
          const status = {
            faceFound: data.faceFound,
            leftHandFound: data.leftHandFound,
            rightHandFound: data.rightHandFound,
          };
          this.emit('trackingStatusChanged', status);
          console.log('[VTS] Tracking status changed:', status);
        }
        return;
      case 'ItemListResponse':
      case 'ItemLoadResponse':
      case 'ItemUnloadResponse':
      case 'ItemMoveResponse':
      case 'ItemAnimationControlResponse':
      case 'ItemPinResponse':
      case 'ItemSortResponse':
        emitMessage();
        return;
      case 'ArtMeshListResponse': {
        const list = {
          modelLoaded: data.modelLoaded ?? false,
          numberOfArtMeshNames: data.numberOfArtMeshNames ?? 0,
          numberOfArtMeshTags: data.numberOfArtMeshTags ?? 0,
          artMeshNames: data.artMeshNames ?? [],
          artMeshTags: data.artMeshTags ?? [],
        };
        this.emit('artMeshListUpdated', list);
        console.log('[VTS] Art mesh list received:', list);
        emitMessage();
        return;
      }
      case 'APIError':
        this.onApiError(msg, data);
        return;
      default:
        return;
    }
  }

  private async onTokenResponse(data: Record<string, unknown>): Promise<void> {
    const token = data.authenticationToken;
    if (typeof token !== 'string' || token === '') {
      console.error('VTS Service: Token response without a token');
      return;
    }
    this.authToken = token;
    this.writeConnectionRecord();
    try {
      await setSecret(PLUGIN_TOKEN_SECRET, token);
    } catch (error) {
      console.error('VTS Service: Failed to store the plugin token:', errorText(error));
    }
    if (this.ws) this.sendAuthenticationRequest();
  }

  private onAuthenticationResponse(data: Record<string, unknown>): void {
    if (this._isConnected) return;
    if (data.authenticated === true) {
      console.log('Authentication successful!');
      this.authRequestId = null;
      this._isConnected = true;
      writeStorage(WAS_CONNECTED_KEY, 'true');
      useVtsConnectionStore.getState().setConnected();
      void this.initializeVTSConnection();
    } else {
      console.error('Authentication failed:', data.reason);
      this.sendTokenRequest();
    }
  }

  private onCurrentModel(data: Record<string, unknown>): void {
    const nextId = typeof data.modelID === 'string' ? data.modelID : '';
    const changed = nextId !== this.modelId;
    this.modelName = typeof data.modelName === 'string' ? data.modelName : '';
    this.modelId = nextId;
    useVtsConnectionStore.getState().updateModelInfo(this.modelName, this.modelId);
    if (changed && this.modelId !== '') this.requestHotkeys(this.modelId);

    const p = data.modelPosition;
    if (isRecord(p)) {
      console.log('VTSService: Updating model position:', p);
      this.modelPosition = {
        positionX: p.positionX as number,
        positionY: p.positionY as number,
        rotation: p.rotation as number,
        size: p.size as number,
      };
      console.log('VTSService: Emitting modelPositionUpdated event');
      this.emit('modelPositionUpdated', this.modelPosition);
    } else {
      console.log('VTSService: No modelPosition in response data');
    }
  }

  private onApiError(msg: VtsMessage, data: Record<string, unknown>): void {
    const requestID = typeof msg.requestID === 'string' ? msg.requestID : '';
    const text = data.message;
    if (
      requestID.includes('DeleteCustomParam') &&
      typeof text === 'string' &&
      text.includes('because no custom parameter with this name exists')
    ) {
      console.debug('Expected parameter deletion error (parameter not found):', text);
    } else {
      console.error('API Error:', text);
      this.emit('apiError', text);
    }
    if (requestID.includes('ModelLoad')) this.emit('modelLoadFailed', text);
    this.emit('message', msg);
    if (this.authRequestId !== null && requestID === this.authRequestId && !this._isConnected) {
      this.endRefusedAttempt();
    }
  }

  // ---- on-authenticated sequence -------------------------------------------

  private async initializeVTSConnection(): Promise<void> {
    console.log('VTS Service: Initializing VTS connection...');
    try {
      this.eventSubscribeInit();
      this.requestCurrentModel();
      this.requestModelList();
      this.requestExpressionState();
      console.log('Initial data requests sent - using event-driven updates from now on');

      // A clean-up of the previous connection may still be stopping the same services.
      if (this.dependentCleanup) await this.dependentCleanup;

      let relayStarted!: () => void;
      const relayReady = new Promise<void>((resolve) => (relayStarted = resolve));
      void this.autoActivateVTSParameterControllers(relayReady);
      await this.initializeDependentServices(relayStarted);
      console.log('VTS Service: Connection initialization completed');
    } catch (error) {
      console.error('VTS Service: Connection initialization failed:', error);
    }
  }

  private getParameterRelay(): Promise<ParameterRelay> {
    if (!this.parameterRelay) {
      const loading = vtsDependents().loadParameterRelay();
      this.parameterRelay = loading;
      loading.catch(() => {
        if (this.parameterRelay === loading) this.parameterRelay = null;
      });
    }
    return this.parameterRelay;
  }

  private relay(messageType: string, data: unknown): void {
    this.getParameterRelay()
      .then((relay) => relay.handleVTSResponse(messageType, data))
      .catch((error) => console.error('[VTS] Parameter relay unavailable:', errorText(error)));
  }

  private async initializeDependentServices(relayStarted: () => void): Promise<void> {
    const deps = vtsDependents();
    console.log('[VTS] Initializing dependent services...');
    try {
      const relay = await this.getParameterRelay();
      await relay.initialize();
      console.log('[VTS] VTS parameters initialized');
    } catch (error) {
      console.error('[VTS] VTS parameters failed:', errorText(error));
    } finally {
      relayStarted();
    }
    try {
      await deps.modelControl.initializeModelControlStore();
      console.log('[VTS] Model control store initialized');
    } catch (error) {
      console.error('[VTS] Model control store init failed:', errorText(error));
    }
    try {
      await deps.graph.activateGraph();
      console.log('[VTS] Graph processor activated');
    } catch (error) {
      console.error('[VTS] Graph activation failed:', errorText(error));
    }
    try {
      const obs = await deps.obs.getConnectionSettings();
      if (obs.host !== '' && obs.port > 0) {
        console.log('[VTS] Starting OBS WebSocket connection...');
        await invoke('start_obs_connection', { host: obs.host, port: obs.port, password: obs.password });
        console.log('[VTS] OBS WebSocket started');
      } else {
        console.log('[VTS] OBS settings not configured, skipping auto-connect');
      }
    } catch (error) {
      console.error('[VTS] OBS WebSocket start failed:', errorText(error));
    }
    try {
      const twitch = await deps.twitch.getEventSubCredentials();
      if (twitch) {
        console.log('[VTS] Starting Twitch EventSub connection...');
        await invoke('start_twitch_eventsub', { accessToken: twitch.accessToken, userId: twitch.userId });
        console.log('[VTS] Twitch EventSub started');
      } else {
        console.log('[VTS] Twitch EventSub not authenticated, skipping');
      }
    } catch (error) {
      console.error('[VTS] Twitch EventSub start failed:', errorText(error));
    }
    console.log('[VTS] Dependent services initialization complete');
  }

  // Sources start only once the relay listens: their create requests would
  // otherwise reach nobody.
  private async autoActivateVTSParameterControllers(relayReady: Promise<void>): Promise<void> {
    await relayReady;
    console.log('VTS Service: Auto-activating VTS parameter controllers...');
    try {
      const deps = vtsDependents();
      const sources = await deps.loadParameterSources();
      const settings = sources.controllerSettings;
      const steps = [
        { name: 'gamepad', enabled: () => settings.isGamepadEnabled(), store: sources.gamepad },
        { name: 'hardware', enabled: () => settings.isHardwareEnabled(), store: sources.hardware },
        { name: 'time', enabled: () => settings.isTimeEnabled(), store: sources.time },
        { name: 'audio', enabled: () => settings.isAudioEnabled(), store: sources.audio },
      ];
      for (const step of steps) {
        try {
          if (step.enabled() && !step.store.isMonitoring()) {
            console.log(`VTS Service: Auto-activating ${step.name} controller`);
            await step.store.startMonitoring();
          }
        } catch (error) {
          console.error(`VTS Service: Failed to auto-activate ${step.name}:`, errorText(error));
        }
      }
      try {
        await deps.manualControl.loadControllers();
        console.log('VTS Service: Manual controllers loaded');
      } catch (error) {
        console.error('VTS Service: Manual controllers failed:', errorText(error));
      }
      console.log('VTS Service: Auto-activation completed');
    } catch (error) {
      console.error('VTS Service: Error during auto-activation:', errorText(error));
    }
  }

  private runDependentCleanup(): Promise<void> {
    const run = this.cleanupDependentServices().finally(() => {
      if (this.dependentCleanup === run) this.dependentCleanup = null;
    });
    this.dependentCleanup = run;
    return run;
  }

  private async cleanupDependentServices(): Promise<void> {
    const deps = vtsDependents();
    console.log('[VTS] Cleaning up dependent services...');
    try {
      await deps.graph.deactivateGraph();
      console.log('[VTS] Graph processor deactivated');
    } catch (error) {
      console.error('[VTS] Graph cleanup failed:', errorText(error));
    }
    try {
      const relay = await this.getParameterRelay();
      relay.cleanup();
      console.log('[VTS] VTS parameters cleaned up');
    } catch (error) {
      console.error('[VTS] Parameter cleanup failed:', errorText(error));
    }
    try {
      deps.modelControl.cleanupEventHandlers();
      console.log('[VTS] Model control store cleaned up');
    } catch (error) {
      console.error('[VTS] Model cleanup failed:', errorText(error));
    }
    try {
      if (deps.obs.hasBeenConnected()) {
        console.log('[VTS] Stopping OBS WebSocket connection...');
        await invoke('stop_obs_connection', {});
        console.log('[VTS] OBS WebSocket stopped');
      } else {
        console.log('[VTS] OBS was never connected, skipping cleanup');
      }
    } catch (error) {
      console.error('[VTS] OBS WebSocket cleanup failed:', errorText(error));
    }
    try {
      if (await deps.twitch.isSignedInWithToken()) {
        console.log('[VTS] Stopping Twitch EventSub connection...');
        await invoke('stop_twitch_eventsub', {});
        console.log('[VTS] Twitch EventSub stopped');
      } else {
        console.log('[VTS] Twitch was not authenticated, skipping cleanup');
      }
    } catch (error) {
      console.error('[VTS] Twitch EventSub cleanup failed:', errorText(error));
    }
    console.log('[VTS] Dependent services cleanup complete');
  }

  // ---- sending --------------------------------------------------------------

  private transmit(socket: WebSocket, text: string, failureLog: string): void {
    socket.send(text).catch((error) => console.error(failureLog, error));
  }

  // Sends prepared message text as it stands; false when there is no socket.
  async sendRawText(text: string): Promise<boolean> {
    const socket = this.ws;
    if (!socket) return false;
    await socket.send(text);
    return true;
  }

  // Returns the request id used, or null when nothing was sent.
  sendRequest(messageType: string, data?: Record<string, unknown>, requestID?: string): string | null {
    if (!this.ws) {
      console.error('WebSocket is not connected');
      return null;
    }
    const id = requestID ?? requestIds.plain();
    this.transmit(this.ws, JSON.stringify(buildEnvelope(messageType, data, id)), 'Error sending WebSocket message:');
    return id;
  }

  sendMessage(messageType: string, data?: Record<string, unknown>, requestID?: string): Promise<VtsMessage> {
    const socket = this.ws;
    if (!socket) return Promise.reject(new Error('WebSocket is not connected'));
    const id = requestID ?? requestIds.awaited(messageType);
    return new Promise<VtsMessage>((resolve, reject) => {
      const onMessage = (message: VtsMessage) => {
        if (message.requestID !== id) return;
        clearTimeout(timer);
        this.off('message', onMessage);
        resolve(message);
      };
      this.on('message', onMessage);
      const timer = setTimeout(() => {
        this.off('message', onMessage);
        reject(new Error(`Request ${messageType} timed out`));
      }, AWAITED_REQUEST_TIMEOUT_MS);
      socket.send(JSON.stringify(buildEnvelope(messageType, data, id))).catch((error) => {
        clearTimeout(timer);
        this.off('message', onMessage);
        reject(error);
      });
    });
  }

  private sendTokenRequest(): void {
    this.authRequestId = this.sendRequest('AuthenticationTokenRequest', {
      pluginName: this.pluginName,
      pluginDeveloper: this.pluginDeveloper,
      pluginIcon: PLUGIN_ICON,
    });
  }

  private sendAuthenticationRequest(): void {
    this.authRequestId = this.sendRequest('AuthenticationRequest', {
      pluginName: this.pluginName,
      pluginDeveloper: this.pluginDeveloper,
      authenticationToken: this.authToken,
    });
  }

  subscribeEvent(eventName: string, config?: Record<string, unknown>): void {
    if (!this.ws) return;
    const envelope = buildEnvelope(
      'EventSubscriptionRequest',
      { eventName, subscribe: true, config: config ?? {} },
      requestIds.subscribe(eventName),
    );
    this.transmit(this.ws, JSON.stringify(envelope), 'Error subscribing to event:');
  }

  unsubscribeEvent(eventName: string): void {
    if (!this.ws) return;
    const envelope = buildEnvelope(
      'EventSubscriptionRequest',
      { eventName, subscribe: false },
      requestIds.unsubscribe(eventName),
    );
    this.transmit(this.ws, JSON.stringify(envelope), 'Error unsubscribing from event:');
  }

  eventSubscribeInit(): void {
    for (const { event, config } of VTS_EVENT_SUBSCRIPTIONS) this.subscribeEvent(event, config);
  }

  unsubscribeAllEvents(): void {
    for (const { event } of VTS_EVENT_SUBSCRIPTIONS) this.unsubscribeEvent(event);
  }

  requestCurrentModel(): void {
    console.log('VTSService: Sending CurrentModelRequest');
    this.sendRequest('CurrentModelRequest', {});
  }

  requestModelList(): void {
    this.sendRequest('AvailableModelsRequest', {});
  }

  requestExpressionState(): void {
    this.sendRequest('ExpressionStateRequest', { details: true, expressionFile: '' });
  }

  requestExpressionStateUpdate(): void {
    this.requestExpressionState();
  }

  requestHotkeys(modelID: string): void {
    this.sendRequest('HotkeysInCurrentModelRequest', { modelID });
  }

  requestHotkeysForModel(modelID: string): void {
    this.requestHotkeys(modelID);
  }

  triggerHotkey(hotkeyID: string): void {
    this.sendRequest('HotkeyTriggerRequest', { hotkeyID });
  }

  requestModelLoad(modelID: string): void {
    this.sendRequest('ModelLoadRequest', { modelID }, requestIds.modelLoad());
  }

  moveModel(position: MoveModelOptions = {}): void {
    const data: Record<string, unknown> = {
      timeInSeconds: position.timeInSeconds ?? 0.2,
      valuesAreRelativeToModel: position.valuesAreRelativeToModel ?? false,
    };
    for (const key of ['positionX', 'positionY', 'rotation', 'size'] as const) {
      if (position[key] !== undefined) data[key] = position[key];
    }
    this.sendRequest('MoveModelRequest', data);
  }

  forceRefreshModelPosition(): void {
    console.log('VTSService: Force refreshing model position');
    this.lastPositionUpdate = Date.now();
    this.requestCurrentModel();
  }

  getCurrentModelPosition(): ModelPosition | null {
    const now = Date.now();
    if (
      !this.modelPosition ||
      this.lastPositionUpdate === null ||
      now - this.lastPositionUpdate > POSITION_MAX_AGE_MS
    ) {
      this.lastPositionUpdate = now;
      this.requestCurrentModel();
    }
    return this.modelPosition;
  }

  forceRefreshCurrentModelData(): void {
    if (!this.modelId) {
      console.warn('No current model to refresh');
      return;
    }
    console.log('Force refreshing current model data...');
    this.requestCurrentModel();
    this.requestHotkeys(this.modelId);
    this.requestExpressionState();
  }

  deactivateAllExpressions(): void {
    if (!this.ws) return;
    for (const expression of this.expressions) {
      if (isRecord(expression) && expression.active === true) {
        this.sendRequest('ExpressionActivationRequest', {
          expressionFile: expression.file,
          active: false,
          fadeTime: 0.1,
        });
      }
    }
  }

  requestPostProcessingList(): void {
    if (!this.ws) return;
    this.sendRequest('PostProcessingListRequest', {
      fillPostProcessingPresetsArray: true,
      fillPostProcessingEffectsArray: true,
      effectIDFilter: [],
    });
  }

  updatePostProcessing(options: PostProcessingOptions = {}): void {
    this.sendRequest('PostProcessingUpdateRequest', {
      postProcessingOn: options.postProcessingOn ?? true,
      setPostProcessingPreset: options.setPostProcessingPreset ?? false,
      setPostProcessingValues: options.setPostProcessingValues ?? true,
      presetToSet: options.presetToSet ?? '',
      postProcessingFadeTime: options.postProcessingFadeTime ?? 0.1,
      setAllOtherValuesToDefault: options.setAllOtherValuesToDefault ?? false,
      usingRestrictedEffects: options.usingRestrictedEffects ?? false,
      randomizeAll: options.randomizeAll ?? false,
      randomizeAllChaosLevel: options.randomizeAllChaosLevel ?? 0,
      postProcessingValues: options.postProcessingValues ?? [],
    });
  }

  requestArtMeshList(): Promise<VtsMessage> {
    return this.sendMessage('ArtMeshListRequest', {});
  }

  async requestItemSort(itemInstanceID: string, _unused: unknown, meshName: string): Promise<VtsMessage> {
    if (!itemInstanceID) throw new Error('Item instance ID is required for sorting');
    if (!meshName) throw new Error('Split mesh name is required for Live2D item splitting');
    const data = {
      itemInstanceID,
      frontOn: true,
      backOn: true,
      setSplitPoint: 'UseArtMeshID',
      setFrontOrder: 'UseSpecialID',
      setBackOrder: 'UseSpecialID',
      splitAt: meshName,
      withinModelOrderFront: 'FullyInFront',
      withinModelOrderBack: 'FullyInBack',
    };
    console.log(`[VTS] Live2D item splitting at mesh: ${meshName}`, data);
    return this.sendMessage('ItemSortRequest', data);
  }

  async requestItemSortRelativeToMainModel(
    itemInstanceID: string,
    direction: string,
    meshName: string,
  ): Promise<VtsMessage> {
    if (!itemInstanceID) throw new Error('Item instance ID is required for sorting');
    if (!meshName) throw new Error('Main model art mesh name is required for front/back sorting');
    if (direction !== 'front' && direction !== 'back') throw new Error('Sort direction must be "front" or "back"');
    const data = {
      itemInstanceID,
      frontOn: true,
      backOn: false,
      setSplitPoint: 'Unchanged',
      setFrontOrder: 'UseArtMeshID',
      setBackOrder: 'Unchanged',
      splitAt: '',
      withinModelOrderFront: meshName,
      withinModelOrderBack: '',
    };
    console.log(`[VTS] Item sorting ${direction} relative to main model mesh: ${meshName}`, data);
    return this.sendMessage('ItemSortRequest', data);
  }

  // ---- parameter values for the back end's parameter monitor ----------------

  private async handleParameterBatch(payload: unknown): Promise<void> {
    if (!this.ws || !this._isConnected) {
      console.warn('[VTS] Cannot request parameter values: not connected');
      return;
    }
    if (!isRecord(payload) || !Array.isArray(payload.parameter_names) || typeof payload.request_id !== 'string') {
      console.warn('[VTS] Invalid parameter value batch request');
      return;
    }
    const batchId = payload.request_id;
    for (const name of payload.parameter_names) {
      if (typeof name !== 'string') continue;
      const socket = this.ws;
      if (!socket) {
        console.warn('[VTS] Cannot request parameter values: not connected');
        return;
      }
      const envelope = buildEnvelope('ParameterValueRequest', { name }, requestIds.batchParameter(batchId, name));
      try {
        await socket.send(JSON.stringify(envelope));
      } catch (error) {
        console.error(`[VTS] Failed to send parameter value request for ${name}:`, error);
      }
    }
  }

  async requestParameterValue(name: string): Promise<void> {
    const socket = this.ws;
    if (!socket || !this._isConnected) {
      console.warn('[VTS] Cannot request parameter value: not connected');
      return;
    }
    const envelope = buildEnvelope('ParameterValueRequest', { name }, requestIds.singleParameter(name));
    try {
      await socket.send(JSON.stringify(envelope));
    } catch (error) {
      console.error(`[VTS] Failed to send parameter value request for ${name}:`, error);
    }
  }

  private async onParameterValue(data: Record<string, unknown>, raw: unknown): Promise<void> {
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

  // ---- the back end's action requests ("vts_request") -----------------------
  // The position and effects presets belong to the areas that keep them.

  performVtsAction(type: string, data: Record<string, unknown>): void {
    switch (type) {
      case 'trigger_vts_hotkey':
        if (typeof data.hotkey_id !== 'string') throw new Error('The hotkey request names no hotkey_id');
        this.triggerHotkey(data.hotkey_id);
        return;
      case 'trigger_vts_model_change':
        if (typeof data.model_id !== 'string') throw new Error('The model change request names no model_id');
        this.requestModelLoad(data.model_id);
        return;
      case 'trigger_vts_model_move': {
        const move: MoveModelOptions = {};
        if (typeof data.timeInSeconds === 'number') move.timeInSeconds = data.timeInSeconds;
        if (typeof data.valuesAreRelativeToModel === 'boolean')
          move.valuesAreRelativeToModel = data.valuesAreRelativeToModel;
        for (const key of ['positionX', 'positionY', 'rotation', 'size'] as const) {
          const value = data[key];
          if (typeof value === 'number') move[key] = value;
        }
        this.moveModel(move);
        return;
      }
      default:
        throw new Error(`Unknown VTube Studio action request: ${type}`);
    }
  }
}

export const vtsService = new VTSWebSocketService();
