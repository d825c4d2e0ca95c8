// Plugs the Twitch sign-in into the VTube Studio connection: EventSub starts
// with the stored access token, checked with Twitch first, and the user's id,
// unless EventSub is switched off; it is stopped at the end when a sign-in
// with a token exists.
import { getSecret } from '../platform/secrets';
import { provideVtsDependents } from '../services/registry';
import {
  noteEventSubStarted,
  noteEventSubStopped,
  TWITCH_ACCESS_TOKEN_SECRET,
  useTwitchAuthStore,
} from './twitchAuthStore';

provideVtsDependents({
  twitch: {
    isEventSubEnabled: () => useTwitchAuthStore.getState().eventSubEnabled,
    async getEventSubCredentials() {
      const store = useTwitchAuthStore;
      if (!store.getState().isAuthenticated || !store.getState().user?.id) return null;
      // Joins the start-up check (and its refresh) when it is still under
      // way, else checks anew: a session started with a token that expired
      // overnight has every subscription refused.
      try {
        if (!(await store.getState().validateToken())) return null;
      } catch (error) {
        console.error('[TwitchAuth] EventSub not started, the sign-in could not be checked:', error);
        return null;
      }
      const { isAuthenticated, user } = store.getState();
      if (!isAuthenticated || !user?.id) return null;
      const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
      return accessToken ? { accessToken, userId: user.id } : null;
    },
    eventSubStarted: noteEventSubStarted,
    eventSubStopped: noteEventSubStopped,
    async isSignedInWithToken() {
      if (!useTwitchAuthStore.getState().isAuthenticated) return false;
      return (await getSecret(TWITCH_ACCESS_TOKEN_SECRET)) !== null;
    },
  },
});
