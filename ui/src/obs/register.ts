// Plugs the OBS settings into the VTube Studio connection: after each
// authentication the page starts OBS with the stored host, port and the
// secret-store password, and stops it at the end when OBS had been connected.
import { provideVtsDependents } from '../services/registry';
import { getObsPassword, useOBSWebSocketStore } from './obsStore';

provideVtsDependents({
  obs: {
    async getConnectionSettings() {
      const { host, port } = useOBSWebSocketStore.getState().config;
      return { host, port, password: await getObsPassword() };
    },
    hasBeenConnected() {
      const { hasConnectedBefore, status } = useOBSWebSocketStore.getState();
      return hasConnectedBefore || status.is_connected;
    },
  },
});
