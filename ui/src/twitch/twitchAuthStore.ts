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

export interface TwitchAuthState {
  isAuthenticated: boolean;
  user: TwitchUser | null;
  expiresAt: number | null;
  scopes: string[];
  eventSubEnabled: boolean;
  error: string | null;
  /** The redirect address of the sign-in in progress (set when a sign-in starts). */
  pendingRedirectUri: string | null;
  /**
   * Starts a sign-in in the browser; the redirect listener's port. While a
   * start is under way a second call starts nothing and gets the same port.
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

// The sign-in start and the token check under way, shared by every caller.
let signInStart: Promise<number> | null = null;
let tokenCheck: Promise<boolean> | null = null;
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
}

/** Settles once the token check under way (if any) has, whatever its outcome. */
export async function tokenCheckSettled(): Promise<void> {
  if (tokenCheck) await tokenCheck.catch(() => undefined);
}

async function restartEventSub(accessToken: string, userId: string): Promise<void> {
  console.log('[TwitchAuth] Restarting EventSub with the renewed token...');
  try {
    await invoke('start_twitch_eventsub', { accessToken, userId });
    eventSubToken = accessToken;
  } catch (error) {
    console.error('[TwitchAuth] EventSub restart failed:', errorText(error));
  }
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
      if (valid) return true;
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
      if (eventSubToken !== null && eventSubToken !== tokens.access_token && userId) {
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
      startSignIn() {
        // A second click while the browser is being opened would end the
        // first sign-in's listener under the first answer's feet.
        if (signInStart) return signInStart;
        const start = (async () => {
          try {
            const port = await invoke<number>('start_twitch_auth', {});
            set({ pendingRedirectUri: `http://localhost:${port}`, error: null });
            return port;
          } catch (error) {
            set({ error: errorText(error) });
            throw error;
          }
        })();
        signInStart = start;
        void start.then(
          () => (signInStart = null),
          () => (signInStart = null),
        );
        return start;
      },
      async handleAuthCode(code) {
        const redirectUri = get().pendingRedirectUri;
        if (!redirectUri) throw new Error('No Twitch sign-in is in progress');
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
        }
      },
      handleAuthError(message) {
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
          eventSubToken = null;
        }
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
