import { listen } from '../platform/bridge';
import { useTwitchAuthStore } from './twitchAuthStore';

/**
 * Hands the back end's sign-in events to the Twitch store and checks a stored
 * sign-in. The subscriptions last for the page's life, so the returned
 * clean-up has nothing to undo. It never starts the EventSub session.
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
  ]).then(
    () => console.log('[TwitchAuth] Event listeners set up successfully'),
    (error: unknown) => console.error('[TwitchAuth] Failed to set up event listeners:', error),
  );

  if (store.getState().user) {
    console.log('[TwitchAuth] Validating token on startup...');
    store
      .getState()
      .validateToken()
      .catch((error: unknown) => {
        console.error('[TwitchAuth] Token validation failed:', error);
      });
  }

  return () => {};
}
