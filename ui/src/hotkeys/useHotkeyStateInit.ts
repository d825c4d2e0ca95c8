import { useEffect } from 'react';
import { useVtsConnectionStore, vtsService } from '../vts';
import { getModelHotkeys, isRecord, type ModelInfo } from '../vtsFolder';
import { useButtonStateStore, type ButtonState } from './buttonStateStore';

export const BOUNCE_MS = 300;
// VTube Studio reports a toggled expression a moment after the trigger
// event; the client's own request right at the event can be too early.
export const SECOND_EXPRESSION_REQUEST_MS = 100;

/**
 * Gives the model file's hotkeys their entries and asks for the expression
 * state; while connected, bounces a button when VTube Studio reports that its
 * hotkey fired and asks for the expression state once more.
 */
export function useHotkeyStateInit(isConnected: boolean, currentModel: ModelInfo | null): void {
  // The client learns the model id a moment after the connection is up.
  const reportedModelId = useVtsConnectionStore((s) => s.modelId);
  useEffect(() => {
    const modelId = vtsService.modelId;
    if (!isConnected || !modelId || !currentModel) return;
    console.log('Initializing hotkey state for model:', modelId);
    const store = useButtonStateStore.getState();
    const fresh: Record<string, ButtonState> = {};
    for (const hotkey of getModelHotkeys(currentModel)) {
      if (!store.getButtonState(modelId, hotkey.HotkeyID))
        fresh[hotkey.HotkeyID] = { isActive: false, isAnimating: false };
    }
    const count = Object.keys(fresh).length;
    if (count > 0) {
      store.setMultipleButtonStates(modelId, fresh);
      console.log(`Initialized ${count} new hotkey states`);
    }
    console.log('Requesting current expression state from VTube Studio');
    vtsService.requestExpressionStateUpdate();
  }, [isConnected, currentModel]);

  useEffect(() => {
    if (!isConnected || !vtsService.modelId) return;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, run: () => void) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        run();
      }, ms);
      timers.add(timer);
    };
    const onTriggered = (data: unknown) => {
      // As text: the console keeps its last messages, and with them any object they name.
      console.log(`Hotkey triggered event received: ${JSON.stringify(data)}`);
      const modelId = vtsService.modelId;
      if (modelId && isRecord(data) && typeof data.hotkeyID === 'string' && data.hotkeyID !== '') {
        const hotkeyId = data.hotkeyID;
        const store = useButtonStateStore.getState();
        store.updateButtonState(modelId, hotkeyId, { isBouncing: true });
        // Runs even after the listener is gone: a button left bouncing would never bounce again.
        setTimeout(
          () => useButtonStateStore.getState().updateButtonState(modelId, hotkeyId, { isBouncing: false }),
          BOUNCE_MS,
        );
      }
      later(SECOND_EXPRESSION_REQUEST_MS, () => vtsService.requestExpressionStateUpdate());
    };
    vtsService.on('hotkeyTriggered', onTriggered);
    return () => {
      vtsService.off('hotkeyTriggered', onTriggered);
      for (const timer of timers) clearTimeout(timer);
    };
  }, [isConnected, reportedModelId]);
}
