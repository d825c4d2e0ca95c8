// Plugs the VTube Studio client into the frame: the header with its overlays,
// the client port that the lifecycle, the tab bar and the graph bridge use, the back end's action
// requests that the client carries out itself, and the hotkey timers that a
// manual disconnection stops.
import { hotkeyTimers, registerHeader, registerVtsClient, registerVtsRequestHandler } from '../app/services';
import { provideVtsDependents } from '../services/vtsDependents';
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

provideVtsDependents({
  hotkeyTimers: {
    cleanupHotkeyTimers: () => {
      const timers = hotkeyTimers();
      if (!timers) throw new Error('Hotkey timers are not available');
      timers.cleanupHotkeyTimers();
    },
  },
});
