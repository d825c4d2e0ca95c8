// Plugs the parameter relay into the VTube Studio connection: the page starts
// it after each authentication and stops it on each disconnection.
import { provideVtsDependents } from '../services/registry';
import { useVtsConnectionStore, vtsService } from '../vts';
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
