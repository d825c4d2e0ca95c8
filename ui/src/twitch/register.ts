// Plugs the Twitch sign-in into the VTube Studio connection: EventSub starts
// with the stored access token and the user's id, and is stopped at the end
// when a sign-in with a token exists.
import { getSecret } from '../platform/secrets';
import { provideVtsDependents } from '../services/registry';
import { TWITCH_ACCESS_TOKEN_SECRET, useTwitchAuthStore } from './twitchAuthStore';

provideVtsDependents({
  twitch: {
    async getEventSubCredentials() {
      const { isAuthenticated, user } = useTwitchAuthStore.getState();
      if (!isAuthenticated || !user?.id) return null;
      const accessToken = await getSecret(TWITCH_ACCESS_TOKEN_SECRET);
      return accessToken ? { accessToken, userId: user.id } : null;
    },
    async isSignedInWithToken() {
      if (!useTwitchAuthStore.getState().isAuthenticated) return false;
      return (await getSecret(TWITCH_ACCESS_TOKEN_SECRET)) !== null;
    },
  },
});
