import { afterFirstPaint } from '../lib/afterFirstPaint';
import { listen } from '../platform/bridge';
import { useTwitchAuthStore } from './twitchAuthStore';

/**
 * Hands the back end's sign-in events to the Twitch store and checks a stored
 * sign-in once the first screen is drawn. The subscriptions last for the
 * page's life; the returned clean-up only drops a check not yet begun. It
 * never starts the EventSub session.
 */
export function initializeTwitchAuth(): () => void {
  const store = useTwitchAuthStore;

  Promise.all([
    listen<string>('twitch_auth_code', (code) => {
      store
        .getState()
        .handleAuthCode(code)
        .catch((error: unknown) => {
          console.error('[TwitchAuth] Token exchange failed:', error);
        });
    }),
    listen<string>('twitch_auth_error', (message) => {
      store.getState().handleAuthError(message);
    }),
    // Twitch refused every subscription of a session for the token: a check
    // refreshes a token that is no longer valid, and the refresh restarts
    // EventSub with the new one.
    listen<{ status: number; message: string }>('twitch_token_refresh_needed', ({ message }) => {
      console.log(`[TwitchAuth] Twitch refused the EventSub subscriptions (${message}), checking the token`);
      if (!store.getState().user) return;
      store
        .getState()
        .validateToken()
        .catch((error: unknown) => {
          console.error('[TwitchAuth] Token validation failed:', error);
        });
    }),
  ]).then(
    () => console.log('[TwitchAuth] Event listeners set up successfully'),
    (error: unknown) => console.error('[TwitchAuth] Failed to set up event listeners:', error),
  );

  // The check reads the secret store and asks Twitch; nothing on the first
  // screen waits for it.
  let ended = false;
  void afterFirstPaint().then(() => {
    if (ended || !store.getState().user) return;
    console.log('[TwitchAuth] Validating token on startup...');
    store
      .getState()
      .validateToken()
      .catch((error: unknown) => {
        console.error('[TwitchAuth] Token validation failed:', error);
      });
  });

  return () => {
    ended = true;
  };
}
