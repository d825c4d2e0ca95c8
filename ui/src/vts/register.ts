// Plugs the VTube Studio client into the frame: the header with its overlays,
// the client port that the lifecycle, the tab bar and the graph bridge use,
// and the back end's action requests that the client carries out itself.
import { registerHeader, registerVtsClient, registerVtsRequestHandler } from '../services/registry';
import { useVtsConnectionStore } from './connectionStore';
import { VtsHeaderSection } from './header/VtsHeaderSection';
import { vtsService } from './VTSWebSocketService';

registerHeader(VtsHeaderSection);

registerVtsClient({
  shouldAutoConnect: () => vtsService.shouldAutoConnect(),
  connect: (url) => vtsService.connect(url),
  disconnect: () => vtsService.disconnect(),
  isConnected: () => useVtsConnectionStore.getState().isConnected,
  currentModelId: () => vtsService.modelId,
  subscribeConnection: (callback) =>
    useVtsConnectionStore.subscribe((state, previous) => {
      if (state.isConnected !== previous.isConnected) callback(state.isConnected);
    }),
  on: (event, listener) => {
    vtsService.on(event, listener);
    return () => vtsService.off(event, listener);
  },
});

for (const type of ['trigger_vts_hotkey', 'trigger_vts_model_change', 'trigger_vts_model_move']) {
  registerVtsRequestHandler(type, (data) => vtsService.performVtsAction(type, data));
}
