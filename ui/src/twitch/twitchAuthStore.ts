import { invoke } from '../platform/bridge';
import { deleteSecret, getSecret, setSecret } from '../platform/secrets';
import { createPersistedStore } from '../stores/persisted';

export interface TwitchUser {
  id: string;
  login?: string;
  display_name?: string;
  profile_image_url?: string;
  email?: string | null;
}

/**
 * Where the page's EventSub session stands: not run by the page, live, lost
 * and being reconnected by the back end, or stopped with nobody trying any
 * more (`reason` says why).
 */
export type EventSubPhase = 'idle' | 'connected' | 'reconnecting' | 'stopped';

export interface EventSubRevocation {
  type: string;
  status: string;
}

export interface EventSubStatus {
  phase: EventSubPhase;
  reason: string | null;
  /**
   * Why a stopped session stopped: Twitch could not be reached (a check that
   * reaches it again starts it anew), or it refused the subscriptions (only a
   * new token or the user starts it anew).
   */
  cause: 'unreachable' | 'refused' | null;
  /** Subscriptions Twitch ended while the rest went on. */
  revoked: EventSubRevocation[];
}

export interface TwitchAuthState {
  isAuthenticated: boolean;
  user: TwitchUser | null;
  expiresAt: number | null;
  scopes: string[];
  eventSubEnabled: boolean;
  error: string | null;
  /** The redirect address of the sign-in in progress (set when a sign-in starts). */
  pendingRedirectUri: string | null;
  /** The port of the sign-in under way, from its start to its token exchange. */
  signInUnderWay: Promise<number> | null;
  eventSub: EventSubStatus;
  /**
   * Starts a sign-in in the browser; the redirect listener's port. While a
   * sign-in runs (the start, the wait for Twitch's answer, the token
   * exchange) a second call starts nothing and gets the same port.
   */
  startSignIn(): Promise<number>;
  handleAuthCode(code: string): Promise<void>;
  handleAuthError(message: string): void;
  /**
   * Checks the stored sign-in with Twitch: true keeps it; a refused token is
   * refreshed when a refresh token is held, else the sign-in is forgotten.
   * A check or refresh that Twitch could not answer (network, server error)
   * keeps the sign-in, shows why in `error` and rejects; only Twitch's
   * refusal of the refresh forgets it. One check runs at a time: a call while
   * one is under way gets its outcome. A refresh restarts EventSub with the
   * new token when the page runs it with the old one.
   */
  validateToken(): Promise<boolean>;
  signOut(): Promise<void>;
  setEventSubEnabled(enabled: boolean): Promise<void>;
  /** The back end's word on the session ("twitch_eventsub_connected" and "_disconnected"). */
  eventSubConnected(): void;
  eventSubDisconnected(payload: unknown): void;
  eventSubRevoked(payload: unknown): void;
  /**
   * Starts a stopped EventSub again with the stored sign-in, checked first.
   * A call while one runs gets its outcome.
   */
  reconnectEventSub(): Promise<void>;
}

// Where the sign-in's tokens live in the desktop secret store.
export const TWITCH_ACCESS_TOKEN_SECRET = 'twitch_access_token';
export const TWITCH_REFRESH_TOKEN_SECRET = 'twitch_refresh_token';

interface TokenSet {
  access_token: string;
  refresh_token: string | null;
  expires_in: number;
  token_type: string;
  scope: string[];
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function parseTokens(text: string): TokenSet {
  const value = JSON.parse(text) as Partial<TokenSet> | null;
  if (!value || typeof value.access_token !== 'string' || typeof value.expires_in !== 'number') {
    throw new Error('Twitch answered with an unusable token set');
  }
  return {
    access_token: value.access_token,
    refresh_token: typeof value.refresh_token === 'string' ? value.refresh_token : null,
    expires_in: value.expires_in,
    token_type: typeof value.token_type === 'string' ? value.token_type : '',
    scope: Array.isArray(value.scope) ? value.scope.filter((s): s is string => typeof s === 'string') : [],
  };
}

function parseUser(text: string): TwitchUser {
  const value = JSON.parse(text) as Partial<TwitchUser> | null;
  if (!value || typeof value.id !== 'string') throw new Error('Twitch answered with an unusable user record');
  return value as TwitchUser;
}

// Both tokens into the secret store; a set without a refresh token leaves
// none behind from an earlier sign-in.
async function storeTokens(tokens: TokenSet): Promise<void> {
  await setSecret(TWITCH_ACCESS_TOKEN_SECRET, tokens.access_token);
  if (tokens.refresh_token) await setSecret(TWITCH_REFRESH_TOKEN_SECRET, tokens.refresh_token);
  else await deleteSecret(TWITCH_REFRESH_TOKEN_SECRET);
}

async function deleteTokens(): Promise<void> {
  for (const name of [TWITCH_ACCESS_TOKEN_SECRET, TWITCH_REFRESH_TOKEN_SECRET]) {
    try {
      await deleteSecret(name);
    } catch (error) {
      console.error('[TwitchAuth] Failed to delete a stored token:', errorText(error));
    }
  }
}

function tokenFields(tokens: TokenSet) {
  return { expiresAt: Date.now() + tokens.expires_in * 1000, scopes: tokens.scope };
}

const signedOut = { isAuthenticated: false, user: null, expiresAt: null, scopes: [] as string[] };

// How the back end fails a refresh that Twitch refused (400/401): the refresh
// token is no good any more. Every other failure is worth another try.
const REFRESH_REFUSED = 'Token refresh failed: ';

export const SIGN_IN_EXPIRED = 'The Twitch sign-in has expired; please sign in again';
export const CHECK_FAILED = 'The Twitch sign-in could not be checked, EventSub waits for the next try: ';
export const RENEW_FAILED = 'The Twitch sign-in could not be renewed now, EventSub waits for the next try: ';

// A sign-in whose answer from Twitch never comes (the browser tab closed)
// lets a new one start after this long.
export const SIGN_IN_WAIT_MS = 10 * 60 * 1000;

// The sign-in and the token check under way, shared by every caller.
let tokenCheck: Promise<boolean> | null = null;
// The time limit of the sign-in under way.
let signInTimer: ReturnType<typeof setTimeout> | null = null;

function endSignIn(): void {
  if (signInTimer) clearTimeout(signInTimer);
  signInTimer = null;
  useTwitchAuthStore.setState({ signInUnderWay: null });
}
// The access token the page's EventSub session runs with, null when the page
// has not started one (or has stopped it).
let eventSubToken: string | null = null;

/** The page started EventSub with this token. */
export function noteEventSubStarted(accessToken: string): void {
  eventSubToken = accessToken;
}

/** The page stopped EventSub. */
export function noteEventSubStopped(): void {
  eventSubToken = null;
  useTwitchAuthStore.setState({ eventSub: { phase: 'idle', reason: null, cause: null, revoked: [] } });
}

/**
 * The wait before the `tries`-th try (from 1) of something Twitch could not
 * answer: 1 s doubling to 60 s, up to a fifth less (`jitter` 0 to 1), as the
 * back end waits for Helix.
 */
export function retryDelayMs(tries: number, jitter: number = Math.random()): number {
  const base = Math.min(1000 * 2 ** Math.min(Math.max(tries, 1) - 1, 6), 60000);
  return Math.round(base * (1 - Math.min(Math.max(jitter, 0), 1) * 0.2));
}

/** Settles once the token check under way (if any) has, whatever its outcome. */
export async function tokenCheckSettled(): Promise<void> {
  if (tokenCheck) await tokenCheck.catch(() => undefined);
}

// A restart that fails leaves EventSub stopped with nobody trying: it is
// shown as stopped for want of Twitch, which has the page try again with the
// back-off, and the caller hears the failure.
async function restartEventSub(accessToken: string, userId: string): Promise<void> {
  console.log('[TwitchAuth] Restarting EventSub with the renewed token...');
  try {
    await invoke('start_twitch_eventsub', { accessToken, userId });
  } catch (error) {
    const reason = errorText(error);
    console.error('[TwitchAuth] EventSub restart failed:', reason);
    const { eventSub } = useTwitchAuthStore.getState();
    useTwitchAuthStore.setState({ eventSub: { ...eventSub, phase: 'stopped', reason, cause: 'unreachable' } });
    throw error;
  }
  eventSubToken = accessToken;
  const { eventSub } = useTwitchAuthStore.getState();
  if (eventSub.phase === 'stopped') {
    useTwitchAuthStore.setState({ eventSub: { phase: 'reconnecting', reason: null, cause: null, revoked: [] } });
  }
}

// The reconnect under way: a second press starts no second manager.
let reconnecting: Promise<void> | null = null;

function recordOf(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export const useTwitchAuthStore = createPersistedStore<
  TwitchAuthState,
  Pick<TwitchAuthState, 'isAuthenticated' | 'user' | 'expiresAt' | 'scopes' | 'eventSubEnabled'>
>(
  (set, get) => {
    async function forgetSignIn(why: string): Promise<void> {
      await deleteTokens();
      set({ ...signedOut, error: why });
    }

    async function checkToken(): Promise<boolean> {
      const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
      let valid = false;
      if (accessToken) {
        try {
          valid = await invoke<boolean>('validate_twitch_token', { accessToken });
        } catch (error) {
          // Only Twitch's "no" ends the sign-in.
          set({ error: CHECK_FAILED + errorText(error) });
          throw error;
        }
      }
      if (valid) {
        // The network is back (or never was the cause): what an earlier
        // check could not do is said no more, and a stopped EventSub starts
        // again with the token it ran with.
        const error = get().error;
        if (error?.startsWith(CHECK_FAILED) || error?.startsWith(RENEW_FAILED)) set({ error: null });
        const userId = get().user?.id;
        const { phase, cause } = get().eventSub;
        if (phase === 'stopped' && cause === 'unreachable' && eventSubToken !== null && accessToken && userId) {
          await restartEventSub(accessToken, userId);
        }
        return true;
      }
      const refreshToken = await getSecret(TWITCH_REFRESH_TOKEN_SECRET);
      if (!refreshToken) {
        await forgetSignIn(SIGN_IN_EXPIRED);
        return false;
      }
      let tokens: TokenSet;
      try {
        tokens = parseTokens(await invoke<string>('refresh_twitch_token', { refreshToken }));
      } catch (error) {
        const text = errorText(error);
        console.error('[TwitchAuth] Token refresh failed:', text);
        if (text.startsWith(REFRESH_REFUSED)) {
          await forgetSignIn(SIGN_IN_EXPIRED);
          return false;
        }
        set({ error: RENEW_FAILED + text });
        throw error;
      }
      await storeTokens(tokens);
      set({ ...tokenFields(tokens), error: null });
      const userId = get().user?.id;
      const stopped = get().eventSub.phase === 'stopped';
      if (eventSubToken !== null && (eventSubToken !== tokens.access_token || stopped) && userId) {
        await restartEventSub(tokens.access_token, userId);
      }
      return true;
    }

    return {
      isAuthenticated: false,
      user: null,
      expiresAt: null,
      scopes: [],
      eventSubEnabled: true,
      error: null,
      pendingRedirectUri: null,
      signInUnderWay: null,
      eventSub: { phase: 'idle', reason: null, cause: null, revoked: [] },
      startSignIn() {
        // A second click while a sign-in runs would end its listener under
        // Twitch's answer, or trade a second code beside the first.
        const underWay = get().signInUnderWay;
        if (underWay) return underWay;
        const port = (async () => {
          try {
            const bound = await invoke<number>('start_twitch_auth', {});
            set({ pendingRedirectUri: `http://localhost:${bound}`, error: null });
            return bound;
          } catch (error) {
            set({ error: errorText(error) });
            throw error;
          }
        })();
        set({ signInUnderWay: port });
        void port.then(
          () => {
            // The sign-in now waits for Twitch's answer, but not for ever.
            if (get().signInUnderWay !== port) return;
            if (signInTimer) clearTimeout(signInTimer);
            signInTimer = setTimeout(() => {
              if (get().signInUnderWay === port) endSignIn();
            }, SIGN_IN_WAIT_MS);
          },
          () => {
            if (get().signInUnderWay === port) endSignIn();
          },
        );
        return port;
      },
      async handleAuthCode(code) {
        const redirectUri = get().pendingRedirectUri;
        if (!redirectUri) throw new Error('No Twitch sign-in is in progress');
        // The exchange is the sign-in's last step: however it ends, a new
        // sign-in may start.
        try {
          const tokens = parseTokens(await invoke<string>('exchange_twitch_token', { code, redirectUri }));
          await storeTokens(tokens);
          let user: TwitchUser;
          try {
            user = parseUser(await invoke<string>('get_twitch_user_info', { accessToken: tokens.access_token }));
          } catch (error) {
            // Tokens of a sign-in that did not complete are not kept.
            await deleteTokens();
            throw error;
          }
          set({ ...tokenFields(tokens), user, isAuthenticated: true, pendingRedirectUri: null, error: null });
        } catch (error) {
          set({ error: errorText(error) });
          throw error;
        } finally {
          endSignIn();
        }
      },
      handleAuthError(message) {
        endSignIn();
        set({ error: message, isAuthenticated: false });
      },
      validateToken() {
        if (tokenCheck) return tokenCheck;
        const check = checkToken();
        tokenCheck = check;
        void check.then(
          () => (tokenCheck = null),
          () => (tokenCheck = null),
        );
        return check;
      },
      async signOut() {
        const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
        if (accessToken) {
          try {
            await invoke('logout_twitch', { accessToken });
          } catch (error) {
            console.error('[TwitchAuth] Token revocation failed:', errorText(error));
          }
        }
        try {
          await invoke('stop_twitch_eventsub', {});
          eventSubToken = null;
        } catch (error) {
          console.error('[TwitchAuth] Failed to stop EventSub:', errorText(error));
        }
        await deleteTokens();
        set({ ...signedOut, error: null, pendingRedirectUri: null });
      },
      async setEventSubEnabled(enabled) {
        set({ eventSubEnabled: enabled });
        if (!enabled) {
          await invoke('stop_twitch_eventsub', {});
          noteEventSubStopped();
        }
      },
      eventSubConnected() {
        set({ eventSub: { ...get().eventSub, phase: 'connected', reason: null, cause: null } });
      },
      eventSubDisconnected(payload) {
        const { stopped, reason, cause } = recordOf(payload);
        // The page's own stop ends its session too: that is no loss.
        if (eventSubToken === null) {
          set({ eventSub: { phase: 'idle', reason: null, cause: null, revoked: [] } });
          return;
        }
        if (stopped === true) {
          const why = typeof reason === 'string' ? reason : '';
          console.error('[TwitchAuth] EventSub stopped:', why);
          const stopCause = cause === 'refused' ? 'refused' : 'unreachable';
          set({ eventSub: { ...get().eventSub, phase: 'stopped', reason: why, cause: stopCause } });
          return;
        }
        set({ eventSub: { ...get().eventSub, phase: 'reconnecting', reason: null, cause: null } });
      },
      eventSubRevoked(payload) {
        const { type, status } = recordOf(payload);
        if (typeof type !== 'string') return;
        const revocation = { type, status: typeof status === 'string' ? status : '' };
        console.error('[TwitchAuth] Twitch ended the EventSub subscription:', type, revocation.status);
        const revoked = [...get().eventSub.revoked.filter((r) => r.type !== type), revocation];
        set({ eventSub: { ...get().eventSub, revoked } });
      },
      reconnectEventSub() {
        if (reconnecting) return reconnecting;
        const run = (async () => {
          const userId = get().user?.id;
          if (!get().isAuthenticated || !userId) return;
          // A check refreshes a token that is no longer good, and restarts
          // EventSub with the new one.
          if (!(await get().validateToken())) return;
          if (get().eventSub.phase !== 'stopped') return;
          const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
          if (accessToken) await restartEventSub(accessToken, userId);
        })();
        reconnecting = run;
        void run.then(
          () => (reconnecting = null),
          () => (reconnecting = null),
        );
        return run;
      },
    };
  },
  {
    name: 'twitch-auth-storage',
    partialize: ({ isAuthenticated, user, expiresAt, scopes, eventSubEnabled }) => ({
      isAuthenticated,
      user,
      expiresAt,
      scopes,
      eventSubEnabled,
    }),
  },
);
