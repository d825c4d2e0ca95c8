import { invoke } from '../platform/bridge';
import { createPersistedStore } from '../stores/persisted';

export interface TwitchUser {
  id: string;
  login?: string;
  display_name?: string;
  profile_image_url?: string;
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
  handleAuthCode(code: string): Promise<void>;
  handleAuthError(message: string): void;
  validateToken(): Promise<boolean>;
}

// Where the sign-in's tokens live in the desktop secret store.
export const TWITCH_ACCESS_TOKEN_SECRET = 'twitch_access_token';

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export const useTwitchAuthStore = createPersistedStore<
  TwitchAuthState,
  Pick<TwitchAuthState, 'isAuthenticated' | 'user' | 'expiresAt' | 'scopes' | 'eventSubEnabled'>
>(
  (set, get) => ({
    isAuthenticated: false,
    user: null,
    expiresAt: null,
    scopes: [],
    eventSubEnabled: true,
    error: null,
    pendingRedirectUri: null,
    async handleAuthCode(code) {
      const redirectUri = get().pendingRedirectUri;
      if (!redirectUri) throw new Error('No Twitch sign-in is in progress');
      try {
        await invoke<string>('exchange_twitch_token', { code, redirectUri });
        set({ error: null });
      } catch (error) {
        set({ error: errorText(error) });
        throw error;
      }
    },
    handleAuthError(message) {
      set({ error: message, isAuthenticated: false });
    },
    async validateToken() {
      const accessToken = await invoke<string | null>('plugin:secrets|get', { name: TWITCH_ACCESS_TOKEN_SECRET });
      if (!accessToken) return false;
      return invoke<boolean>('validate_twitch_token', { accessToken });
    },
  }),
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
