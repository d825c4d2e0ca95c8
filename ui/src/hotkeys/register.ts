// Plugs the hotkey buttons' timers into the frame: the tab change clears the
// animating flags, a manual disconnection and the lifecycle stop the countdowns.
import { registerHotkeyTimers } from '../services/registry';
import { useButtonStateStore } from './buttonStateStore';
import { cleanupHotkeyTimers } from './timers';

registerHotkeyTimers({
  cleanupHotkeyTimers,
  clearAnimationStates: (modelId) => useButtonStateStore.getState().clearAnimationStates(modelId),
});
