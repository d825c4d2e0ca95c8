// The connection to VTube Studio's public API and the plugin's authentication,
// as one state machine. The state changes only through its methods; every way
// a connection ends goes through `end()`, so every ending resets the same
// fields. Each connect() and disconnect() starts a new generation: an opening
// of an older generation is abandoned, and the session handed to the
// after-authentication sequence ends with its connection.
import { errorText } from '../lib/errorText';
import { WebSocket, type WsMessage } from '../platform/websocket';
import { DEFAULT_VTS_URL, formatWebSocketUrl } from './address';
import { useVtsCacheStore } from './cacheStore';
import { useVtsConnectionStore } from './connectionStore';
import {
  readConnectionRecord,
  readPluginToken,
  readWasConnected,
  storePluginToken,
  writeConnectionRecord,
  writeWasConnected,
} from './persistence';
import { readFrame } from './frames';
import { noHooks, VtsSession, type SessionHooks } from './session';

export const CONNECTION_TIMEOUT_MS = 5000;
export const UNSUBSCRIBE_SETTLE_MS = 100;
export const CONNECTION_TIMEOUT_TEXT = 'Connection timeout - Could not connect to VTube Studio within 5 seconds';
// VTube Studio's errorID when its user pressed "Deny" on the plugin's popup.
export const USER_DENIED_ERROR_ID = 50;

export const PLUGIN_NAME = 'Lumisk';
export const PLUGIN_DEVELOPER = 'Orvadel';

export type ConnectionStatus = 'disconnected' | 'opening' | 'authenticating' | 'connected' | 'disconnecting';

/** What the connection needs of the client around it. */
export interface ConnectionHost {
  sendRequest(messageType: string, data?: Record<string, unknown>): string | null;
  eventSubscribeInit(): void;
  unsubscribeAllEvents(): void;
  requestCurrentModel(): void;
  requestModelList(): void;
  requestExpressionState(): void;
  /** Handles one parsed incoming message. */
  dispatch(message: unknown): Promise<void>;
  /** Removes every listener from the client. */
  cleanup(): void;
}

type Ending =
  { kind: 'failed'; text: string } | { kind: 'refused'; userDenied: boolean } | { kind: 'lost' } | { kind: 'manual' };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class VtsConnection {
  private status: ConnectionStatus = 'disconnected';
  private generation = 0;
  private socket: WebSocket | null = null;
  private detachSocket: (() => void) | null = null;
  private openingTimer: ReturnType<typeof setTimeout> | null = null;
  private authRequestId: string | null = null;
  private session: VtsSession | null = null;
  // VTube Studio closed the socket while our own disconnection was running.
  private peerClosed = false;
  private disconnection: Promise<void> | null = null;
  private hooks: SessionHooks = noHooks;
  private authToken: string | null = null;
  private url: string;
  // Settles once the plugin token has been read from the secret store.
  readonly ready: Promise<void>;

  constructor(private readonly host: ConnectionHost) {
    this.url = readConnectionRecord() ?? DEFAULT_VTS_URL;
    this.ready = readPluginToken().then((token) => {
      if (token) this.authToken = token;
    });
  }

  setSessionHooks(hooks: SessionHooks): void {
    this.hooks = hooks;
  }

  get currentStatus(): ConnectionStatus {
    return this.status;
  }

  /** The socket while one is held (authenticating, connected or disconnecting). */
  get currentSocket(): WebSocket | null {
    return this.socket;
  }

  get isAuthenticated(): boolean {
    return this.status === 'connected' && this.socket !== null;
  }

  getUrl(): string {
    return this.url;
  }

  setUrl(address: string): void {
    this.url = address;
    writeConnectionRecord(this.url);
  }

  async shouldAutoConnect(): Promise<boolean> {
    await this.ready;
    return readWasConnected() && this.authToken !== null;
  }

  // ---- opening -------------------------------------------------------------

  async connect(address?: string): Promise<void> {
    if (this.status !== 'disconnected') {
      console.log('Already connected or connecting.');
      return;
    }
    if (address !== undefined) this.url = formatWebSocketUrl(address);
    const generation = ++this.generation;
    this.setStatus('opening');
    this.clearOpeningTimer();
    this.openingTimer = setTimeout(() => {
      this.openingTimer = null;
      if (generation !== this.generation || this.status !== 'opening') return;
      console.error('Connection timeout after 5 seconds');
      // The opening itself goes on: a socket that opens late is still taken.
      this.end({ kind: 'failed', text: CONNECTION_TIMEOUT_TEXT });
    }, CONNECTION_TIMEOUT_MS);

    await this.ready;
    let socket: WebSocket;
    try {
      socket = await WebSocket.connect(this.url);
    } catch (error) {
      console.error('WebSocket connection error:', errorText(error));
      // Also after the time-out: the cause replaces the time-out text. An
      // abandoned attempt reports nothing.
      if (generation === this.generation) this.end({ kind: 'failed', text: `Failed to connect: ${errorText(error)}` });
      return;
    }
    if (generation !== this.generation) {
      console.log('VTS Service: Closing a socket that opened after its attempt was abandoned');
      socket.disconnect().catch((error) => console.error('Error disconnecting WebSocket:', error));
      return;
    }
    this.socket = socket;
    this.setStatus('authenticating');
    this.detachSocket = socket.addListener((message) => this.onSocketMessage(socket, message));
    console.log('WebSocket connection opened, starting authentication...');
    this.clearOpeningTimer();
    this.sendAuthentication();
  }

  // ---- authentication ------------------------------------------------------

  private sendAuthentication(): void {
    if (this.authToken) {
      this.authRequestId = this.host.sendRequest('AuthenticationRequest', {
        pluginName: PLUGIN_NAME,
        pluginDeveloper: PLUGIN_DEVELOPER,
        authenticationToken: this.authToken,
      });
    } else {
      this.sendTokenRequest();
    }
  }

  // The icon (13 kB of text) is wanted only when VTube Studio is asked for a
  // token, mostly once ever, so it loads then. VTube Studio takes the request
  // without one too: an icon that failed to load only goes missing there.
  private sendTokenRequest(): void {
    const generation = this.generation;
    void import('./pluginIcon')
      .then(
        ({ PLUGIN_ICON }): string | undefined => PLUGIN_ICON,
        (error: unknown) => {
          console.error('VTS Service: The plugin icon could not be loaded:', errorText(error));
          return undefined;
        },
      )
      .then((pluginIcon) => {
        if (generation !== this.generation || this.status !== 'authenticating') return;
        this.authRequestId = this.host.sendRequest('AuthenticationTokenRequest', {
          pluginName: PLUGIN_NAME,
          pluginDeveloper: PLUGIN_DEVELOPER,
          ...(pluginIcon === undefined ? {} : { pluginIcon }),
        });
      });
  }

  async onTokenResponse(data: Record<string, unknown>): Promise<void> {
    if (this.status !== 'authenticating') return;
    const generation = this.generation;
    const token = data.authenticationToken;
    if (typeof token !== 'string' || token === '') {
      // Nothing to authenticate with: waiting would leave "Connecting..." forever.
      console.error('VTS Service: Token response without a token');
      this.end({ kind: 'refused', userDenied: false });
      return;
    }
    this.authToken = token;
    writeConnectionRecord(this.url);
    try {
      await storePluginToken(token);
    } catch (error) {
      console.error('VTS Service: Failed to store the plugin token:', errorText(error));
    }
    if (generation === this.generation && this.status === 'authenticating') this.sendAuthentication();
  }

  onAuthenticationResponse(data: Record<string, unknown>): void {
    if (this.status !== 'authenticating') return;
    if (data.authenticated !== true) {
      console.error('Authentication failed:', data.reason);
      this.sendTokenRequest();
      return;
    }
    console.log('Authentication successful!');
    this.authRequestId = null;
    writeWasConnected(true);
    this.setStatus('connected');
    const session = new VtsSession(this.generation);
    this.session = session;
    void this.initializeVTSConnection(session);
  }

  // An error answer to our own authentication request ends the attempt: the
  // user refused the plugin or VTube Studio rejected the request.
  onErrorAnswer(requestID: string, data: Record<string, unknown>): void {
    if (this.authRequestId === null || requestID !== this.authRequestId || this.status !== 'authenticating') return;
    this.end({ kind: 'refused', userDenied: data.errorID === USER_DENIED_ERROR_ID });
  }

  private async initializeVTSConnection(session: VtsSession): Promise<void> {
    console.log('VTS Service: Initializing VTS connection...');
    try {
      this.host.eventSubscribeInit();
      this.host.requestCurrentModel();
      this.host.requestModelList();
      this.host.requestExpressionState();
      console.log('Initial data requests sent - using event-driven updates from now on');
      await this.hooks.authenticated(session);
      if (session.ended) console.log('VTS Service: Connection ended during initialization, remaining steps skipped');
      else console.log('VTS Service: Connection initialization completed');
    } catch (error) {
      console.error('VTS Service: Connection initialization failed:', error);
    }
  }

  // ---- receiving -----------------------------------------------------------

  private onSocketMessage(socket: WebSocket, message: WsMessage | unknown): void {
    if (socket !== this.socket) return;
    const frame = readFrame(message);
    if (frame.kind === 'close') {
      console.log('WebSocket closed unexpectedly:', message);
      // A disconnection already running absorbs the peer's close.
      if (this.status === 'disconnecting') this.peerClosed = true;
      else this.end({ kind: 'lost' });
      return;
    }
    if (frame.kind !== 'text') return;
    try {
      const parsed: unknown = JSON.parse(frame.text);
      this.host.dispatch(parsed).catch((error) => console.error('Error parsing WebSocket message:', error));
    } catch (error) {
      console.error('Error parsing WebSocket message:', error);
    }
  }

  // ---- endings -------------------------------------------------------------

  /** Manual disconnection; a second request while one runs waits for the same one. */
  disconnect(): Promise<void> {
    if (this.disconnection) {
      console.log('VTS Service: Disconnection already in progress');
      return this.disconnection;
    }
    const run = this.runDisconnection().finally(() => {
      if (this.disconnection === run) this.disconnection = null;
    });
    this.disconnection = run;
    return run;
  }

  private async runDisconnection(): Promise<void> {
    console.log('VTS Service: Manual disconnect requested');
    this.clearOpeningTimer();
    const authenticated = this.status === 'connected';
    this.generation++;
    this.setStatus('disconnecting');
    this.authRequestId = null;
    this.endSession();
    const socket = this.socket;

    if (socket && authenticated) {
      try {
        this.host.unsubscribeAllEvents();
        await sleep(UNSUBSCRIBE_SETTLE_MS);
      } catch (error) {
        console.warn('Failed to unsubscribe from events:', error);
      }
    }
    await this.hooks
      .stopDependents('manual')
      .catch((error) => console.error('[VTS] Dependent services cleanup failed:', errorText(error)));

    if (socket) {
      console.log('VTS Service: Closing WebSocket connection');
      // Our own close must not come back as an unexpected disconnection.
      this.detach();
      if (!this.peerClosed) {
        try {
          await socket.disconnect();
        } catch (error) {
          console.error('Error disconnecting WebSocket:', error);
        }
      }
    } else {
      console.log('VTS Service: No active WebSocket, setting disconnected state');
    }
    this.end({ kind: 'manual' });
  }

  // The one way out of every state: resets every field, takes the steps the
  // ending's kind requires and publishes the state where it requires it.
  private end(ending: Ending): void {
    const socket = this.socket;
    this.clearOpeningTimer();
    this.detach();
    this.socket = null;
    this.authRequestId = null;
    this.peerClosed = false;
    this.endSession();

    switch (ending.kind) {
      case 'failed':
        // Nothing had started: "vts_was_connected" and the dependents stay as they are.
        this.setStatus('disconnected', ending.text);
        return;
      case 'refused':
        console.error('VTS Service: Authentication was refused, closing the connection');
        socket?.disconnect().catch((error) => console.error('Error disconnecting WebSocket:', error));
        // A user who refused the plugin is not asked again at the next start.
        if (ending.userDenied) writeWasConnected(false);
        this.setStatus('disconnected');
        return;
      case 'lost':
        console.log('VTS Service: Handling unexpected disconnection -', 'WebSocket connection closed');
        this.dropSocketData();
        writeWasConnected(false);
        this.hooks
          .stopDependents('lost')
          .catch((error) => console.error('[VTS] Dependent services cleanup failed:', errorText(error)));
        this.setStatus('disconnected');
        console.log('VTS Service: Disconnected state updated');
        this.host.cleanup();
        return;
      case 'manual':
        writeWasConnected(false);
        if (socket) {
          console.log('VTS Service: WebSocket connection closed, updating disconnected state');
          this.dropSocketData();
        }
        this.setStatus('disconnected');
        this.host.cleanup();
        return;
    }
  }

  // The one writer of the state, and of the connection store with it. The
  // store goes on saying "connecting" while the plugin authenticates, and
  // "connected" while a disconnection stops what depends on the connection.
  // A failed attempt publishes its text as the connection error first.
  private setStatus(next: ConnectionStatus, failure?: string): void {
    this.status = next;
    const store = useVtsConnectionStore.getState();
    switch (next) {
      case 'opening':
        store.setConnecting();
        return;
      case 'connected':
        store.setConnected();
        return;
      case 'disconnected':
        if (failure !== undefined) store.setConnectionError(failure);
        store.setDisconnected();
        return;
      case 'authenticating':
      case 'disconnecting':
        return;
    }
  }

  private dropSocketData(): void {
    useVtsCacheStore.getState().clearOnDrop();
    this.hooks.socketDropped();
  }

  private endSession(): void {
    this.session?.end();
    this.session = null;
  }

  private detach(): void {
    this.detachSocket?.();
    this.detachSocket = null;
  }

  private clearOpeningTimer(): void {
    if (this.openingTimer !== null) {
      clearTimeout(this.openingTimer);
      this.openingTimer = null;
    }
  }
}
