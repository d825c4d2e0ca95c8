import { afterFirstPaint } from '../lib/afterFirstPaint';
import { listen } from '../platform/bridge';
import { retryDelayMs, useTwitchAuthStore } from './twitchAuthStore';

/**
 * Hands the back end's sign-in events to the Twitch store and checks a stored
 * sign-in once the first screen is drawn, and the EventSub session's word
 * (connected, lost, stopped, a subscription revoked) to the store, which
 * starts a stopped session again once its cause is gone. The subscriptions
 * last for the page's life; the returned clean-up only drops checks not yet
 * begun. It never starts the EventSub session itself.
 */
export function initializeTwitchAuth(): () => void {
  const store = useTwitchAuthStore;
  let ended = false;

  // EventSub stopped because Twitch could not be reached: the page checks
  // the sign-in with a growing wait until Twitch answers, and that check
  // starts EventSub again. It ends when EventSub is no longer stopped so.
  let watching = false;
  function watchUntilReachable(tries: number): void {
    watching = true;
    setTimeout(() => {
      const { phase, cause } = store.getState().eventSub;
      if (ended || !store.getState().user || phase !== 'stopped' || cause !== 'unreachable') {
        watching = false;
        return;
      }
      store
        .getState()
        .validateToken()
        .then(
          () => {
            watching = false;
          },
          (error: unknown) => {
            console.error('[TwitchAuth] Twitch still unreachable, EventSub waits:', error);
            watchUntilReachable(tries + 1);
          },
        );
    }, retryDelayMs(tries));
  }

  // Asked for a new token, the page checks (and refreshes) until Twitch
  // answers: a check that fails for the network is tried again with a
  // growing wait, never dropped. One chain of tries runs at a time.
  let retrying = false;
  function checkUntilAnswered(tries: number): void {
    if (ended || !store.getState().user) {
      retrying = false;
      return;
    }
    retrying = true;
    store
      .getState()
      .validateToken()
      .then(
        () => {
          retrying = false;
        },
        (error: unknown) => {
          const delay = retryDelayMs(tries);
          console.error(`[TwitchAuth] Token check failed, trying again in ${delay} ms:`, error);
          setTimeout(() => checkUntilAnswered(tries + 1), delay);
        },
      );
  }

  // Stopped so, by the back end's word or by a restart of the page's that
  // failed: unless a chain of tries already runs, one starts.
  const unwatch = store.subscribe(({ eventSub }) => {
    if (eventSub.phase === 'stopped' && eventSub.cause === 'unreachable' && !watching && !retrying && !ended) {
      watchUntilReachable(1);
    }
  });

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
      if (!store.getState().user || retrying) return;
      checkUntilAnswered(1);
    }),
    listen<unknown>('twitch_eventsub_connected', () => store.getState().eventSubConnected()),
    listen<unknown>('twitch_eventsub_disconnected', (payload) => store.getState().eventSubDisconnected(payload)),
    listen<unknown>('twitch_eventsub_subscription_revoked', (payload) => store.getState().eventSubRevoked(payload)),
  ]).then(
    () => console.log('[TwitchAuth] Event listeners set up successfully'),
    (error: unknown) => console.error('[TwitchAuth] Failed to set up event listeners:', error),
  );

  // The check reads the secret store and asks Twitch; nothing on the first
  // screen waits for it.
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
    unwatch();
  };
}
