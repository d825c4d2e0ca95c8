// The page's one client of VTube Studio's public API: an emitter that sends
// the page's requests (requests.ts) on the connection it holds (connection.ts),
// dispatches what comes back by message type (dispatch.ts) into its cache
// store (cacheStore.ts), and answers the back end's parameter monitor
// (parameterMonitor.ts). What the page starts and stops around a connection
// is not the client's business: the page installs it with setSessionHooks().
import { errorText } from '../lib/errorText';
import type { WebSocket } from '../platform/websocket';
import { parameterRelay } from '../services/registry';
import { useVtsCacheStore, type AnimationState, type ModelPosition, type PostProcessingData } from './cacheStore';
import { PLUGIN_DEVELOPER, PLUGIN_NAME, VtsConnection, type ConnectionStatus } from './connection';
import type { VtsModelEntry } from './connectionStore';
import { dispatchMessage, type DispatchContext } from './dispatch';
import { ParameterMonitorRelay } from './parameterMonitor';
import { CONFIG_FILE_KEY } from './persistence';
import { formatWebSocketUrl } from './address';
import { VtsRequestSender } from './requests';
import type { SessionHooks } from './session';

const CLIENT_MAX_LISTENERS = 20;

export class VTSWebSocketService extends VtsRequestSender {
  readonly pluginName = PLUGIN_NAME;
  readonly pluginDeveloper = PLUGIN_DEVELOPER;
  readonly configFile = CONFIG_FILE_KEY;

  private readonly connection: VtsConnection;
  private readonly parameterMonitor: ParameterMonitorRelay;
  private readonly dispatchContext: DispatchContext;

  // Settles once the plugin token has been read from the secret store.
  readonly ready: Promise<void>;

  constructor() {
    super();
    this.setMaxListeners(CLIENT_MAX_LISTENERS);
    this.connection = new VtsConnection({
      sendRequest: (type, data) => this.sendRequest(type, data),
      eventSubscribeInit: () => this.eventSubscribeInit(),
      unsubscribeAllEvents: () => this.unsubscribeAllEvents(),
      requestCurrentModel: () => this.requestCurrentModel(),
      requestModelList: () => this.requestModelList(),
      requestExpressionState: () => this.requestExpressionState(),
      dispatch: (message) => dispatchMessage(this.dispatchContext, message),
      cleanup: () => this.cleanup(),
    });
    this.ready = this.connection.ready;
    this.parameterMonitor = new ParameterMonitorRelay(() =>
      this.connection.isAuthenticated ? this.connection.currentSocket : null,
    );
    this.dispatchContext = {
      emit: (event, ...args) => this.emit(event, ...args),
      requestCurrentModel: () => this.requestCurrentModel(),
      requestExpressionState: () => this.requestExpressionState(),
      requestHotkeys: (modelID) => this.requestHotkeys(modelID),
      requestPostProcessingList: () => this.requestPostProcessingList(),
      relay: (messageType, data) => {
        parameterRelay()
          .then((relay) => relay.handleVTSResponse(messageType, data))
          .catch((error) => console.error('[VTS] Parameter relay unavailable:', errorText(error)));
      },
      forwardParameterValue: (data, raw) => this.parameterMonitor.forwardValue(data, raw),
      onTokenResponse: (data) => this.connection.onTokenResponse(data),
      onAuthenticationResponse: (data) => this.connection.onAuthenticationResponse(data),
      onErrorAnswer: (requestID, data) => this.connection.onErrorAnswer(requestID, data),
    };
    this.parameterMonitor.listen();
  }

  protected currentSocket(): WebSocket | null {
    return this.connection.currentSocket;
  }

  /** Installs what the page starts and stops around each connection. */
  setSessionHooks(hooks: SessionHooks): void {
    this.connection.setSessionHooks(hooks);
  }

  // ---- connection ----------------------------------------------------------

  get isConnected(): boolean {
    return this.connection.isAuthenticated;
  }

  get status(): ConnectionStatus {
    return this.connection.currentStatus;
  }

  connect(address?: string): Promise<void> {
    return this.connection.connect(address);
  }

  disconnect(): Promise<void> {
    return this.connection.disconnect();
  }

  shouldAutoConnect(): Promise<boolean> {
    return this.connection.shouldAutoConnect();
  }

  getVtsUrl(): string {
    return this.connection.getUrl();
  }

  setVtsUrl(address: string): void {
    this.connection.setUrl(address);
  }

  formatWebSocketUrl(text: string): string {
    return formatWebSocketUrl(text);
  }

  // ---- the cache, read from its store ---------------------------------------

  get modelName(): string {
    return useVtsCacheStore.getState().modelName;
  }

  get modelId(): string {
    return useVtsCacheStore.getState().modelId;
  }

  get modelPosition(): ModelPosition | null {
    return useVtsCacheStore.getState().modelPosition;
  }

  get lastPositionUpdate(): number | null {
    return useVtsCacheStore.getState().lastPositionUpdate;
  }

  get hotkeys(): Record<string, unknown[]> {
    return useVtsCacheStore.getState().hotkeys;
  }

  get models(): VtsModelEntry[] {
    return useVtsCacheStore.getState().models;
  }

  get expressions(): unknown[] {
    return useVtsCacheStore.getState().expressions;
  }

  get animationState(): AnimationState | null {
    return useVtsCacheStore.getState().animationState;
  }

  get postProcessingData(): PostProcessingData | null {
    return useVtsCacheStore.getState().postProcessingData;
  }

  // ---- parameter values for the back end's parameter monitor ----------------

  requestParameterValue(name: string): Promise<void> {
    return this.parameterMonitor.requestParameterValue(name);
  }
}

export const vtsService = new VTSWebSocketService();
