import { useCallback, useEffect, useState } from 'react';
import { HotkeyStateTracker } from './stateTracker';
import { vtsService } from '../vts';
import type { HotkeyRecord } from '../vtsFolder';

const clientModelId = () => vtsService.modelId;

function useTracker(hotkeys: readonly HotkeyRecord[], skipEmptyList: boolean): HotkeyStateTracker {
  const [tracker] = useState(() => new HotkeyStateTracker(hotkeys, { modelId: clientModelId, skipEmptyList }));
  tracker.setHotkeys(hotkeys);
  useEffect(() => () => tracker.cancelEndTimer(), [tracker]);
  return tracker;
}

/**
 * A click fires the hotkey in VTube Studio and sets no state itself: the
 * buttons follow VTube Studio's events, which also report this program's own
 * triggers. Clicking an animation stops the countdown of the one playing.
 */
function trigger(tracker: HotkeyStateTracker, hotkey: HotkeyRecord, log: boolean): void {
  const modelId = vtsService.modelId;
  if (!modelId) {
    if (log) console.log('No model ID, cannot trigger hotkey');
    return;
  }
  if (hotkey.type === 'TriggerAnimation') {
    if (log) console.log('Processing trigger animation for:', hotkey.name);
    tracker.stopAnimating(modelId);
    tracker.cancelEndTimer();
  }
  if (log) console.log('Calling vtsService.triggerHotkey for:', hotkey.hotkeyID);
  vtsService.triggerHotkey(hotkey.hotkeyID);
}

/** Type mode's state tracker and click handler, bound to the shown list. */
export function useHotkeyLogic(hotkeys: readonly HotkeyRecord[]) {
  const tracker = useTracker(hotkeys, false);
  const handleHotkeyClick = useCallback(
    (hotkey: HotkeyRecord) => {
      console.log('useHotkeyLogic handleHotkeyClick called:', hotkey.name);
      trigger(tracker, hotkey, true);
    },
    [tracker],
  );
  return {
    updateExpressionButtonStates: useCallback((e: unknown) => tracker.updateExpressionButtonStates(e), [tracker]),
    updateAnimationButtonStates: useCallback((e: unknown) => tracker.updateAnimationButtonStates(e), [tracker]),
    handleHotkeyClick,
  };
}

/**
 * Folder mode's twin: listens only in folder mode, and when it starts
 * listening catches up with VTube Studio's last expression state and idle
 * animation.
 */
export function useFolderHotkeyLogic(isConnected: boolean, groupingMode: string, hotkeys: readonly HotkeyRecord[]) {
  const tracker = useTracker(hotkeys, true);
  const listening = isConnected && groupingMode === 'folder';
  useEffect(() => {
    if (!listening) return;
    if (vtsService.modelId) {
      const expressions = vtsService.expressions;
      if (expressions.length > 0) tracker.updateExpressionButtonStates(expressions);
      // Only an idle animation is still current; a one-shot animation's old
      // start would restart a countdown for an animation long over.
      const last = vtsService.animationState;
      if (last && last.isIdleAnimation === true) tracker.updateAnimationButtonStates(last);
    }
    const onExpressions = (e: unknown) => tracker.updateExpressionButtonStates(e);
    const onAnimation = (e: unknown) => tracker.updateAnimationButtonStates(e);
    vtsService.on('expressionsUpdated', onExpressions);
    vtsService.on('animationStateUpdated', onAnimation);
    return () => {
      vtsService.off('expressionsUpdated', onExpressions);
      vtsService.off('animationStateUpdated', onAnimation);
      tracker.cancelEndTimer();
    };
  }, [listening, tracker]);
  const handleHotkeyClick = useCallback((hotkey: HotkeyRecord) => trigger(tracker, hotkey, false), [tracker]);
  return { handleHotkeyClick };
}
