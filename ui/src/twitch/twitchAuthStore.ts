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
  /** Starts a sign-in in the browser; the redirect listener's port. */
  startSignIn(): Promise<number>;
  handleAuthCode(code: string): Promise<void>;
  handleAuthError(message: string): void;
  /**
   * Checks the stored sign-in with Twitch: true keeps it; a refused token is
   * refreshed when a refresh token is held, else the sign-in is forgotten. A
   * failed check keeps the sign-in and rejects.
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

export const useTwitchAuthStore = createPersistedStore<
  TwitchAuthState,
  Pick<TwitchAuthState, 'isAuthenticated' | 'user' | 'expiresAt' | 'scopes' | 'eventSubEnabled'>
>(
  (set, get) => {
    async function forgetSignIn(): Promise<void> {
      await deleteTokens();
      set({ ...signedOut });
    }

    return {
      isAuthenticated: false,
      user: null,
      expiresAt: null,
      scopes: [],
      eventSubEnabled: true,
      error: null,
      pendingRedirectUri: null,
      async startSignIn() {
        try {
          const port = await invoke<number>('start_twitch_auth', {});
          set({ pendingRedirectUri: `http://localhost:${port}`, error: null });
          return port;
        } catch (error) {
          set({ error: errorText(error) });
          throw error;
        }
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
      async validateToken() {
        const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
        // A failed check rejects here and keeps the sign-in: only Twitch's
        // "no" ends it.
        const valid = accessToken ? await invoke<boolean>('validate_twitch_token', { accessToken }) : false;
        if (valid) return true;
        const refreshToken = await getSecret(TWITCH_REFRESH_TOKEN_SECRET);
        if (!refreshToken) {
          await forgetSignIn();
          return false;
        }
        try {
          const tokens = parseTokens(await invoke<string>('refresh_twitch_token', { refreshToken }));
          await storeTokens(tokens);
          set({ ...tokenFields(tokens), error: null });
          return true;
        } catch (error) {
          console.error('[TwitchAuth] Token refresh failed:', errorText(error));
          await forgetSignIn();
          return false;
        }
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
        } catch (error) {
          console.error('[TwitchAuth] Failed to stop EventSub:', errorText(error));
        }
        await deleteTokens();
        set({ ...signedOut, error: null, pendingRedirectUri: null });
      },
      async setEventSubEnabled(enabled) {
        set({ eventSubEnabled: enabled });
        if (!enabled) await invoke('stop_twitch_eventsub', {});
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
