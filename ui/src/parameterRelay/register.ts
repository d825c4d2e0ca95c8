// Plugs the parameter relay into the VTube Studio client, which starts it
// after each authentication and stops it on each disconnection.
import { provideVtsDependents } from '../services/vtsDependents';
import { useVtsConnectionStore } from '../vts/connectionStore';
import { vtsService } from '../vts/VTSWebSocketService';
import { VTSParameterService } from './vtsParameterService';

export const vtsParameterService = new VTSParameterService(
  {
    get isConnected() {
      return vtsService.isConnected;
    },
    sendText: (text) => vtsService.sendRawText(text),
  },
  useVtsConnectionStore,
);

provideVtsDependents({ loadParameterRelay: async () => vtsParameterService });
