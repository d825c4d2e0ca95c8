// Follows VTube Studio's events on the buttons of one hotkey list: active
// expressions, the current idle animation and the animation that plays. Each
// binding owns one animation-end timer, so at most one of its buttons counts
// down at a time. Event data are VTube Studio's: anything of the wrong shape
// changes nothing.
import type { HotkeyRecord } from '../vtsFolder';
import { isRecord } from '../vtsFolder';
import { useButtonStateStore, type ButtonStateChanges } from './buttonStateStore';

export interface TrackerOptions {
  /** The client's current model id ("" when none). */
  modelId(): string;
  /** The folder binding does nothing while its list is empty. */
  skipEmptyList?: boolean;
}

/** The ids of the hotkeys whose expression VTube Studio reports active. */
export function activeExpressionHotkeys(expressions: unknown): Set<string> {
  const ids = new Set<string>();
  if (!Array.isArray(expressions)) return ids;
  for (const expression of expressions) {
    if (!isRecord(expression) || expression.active !== true || !Array.isArray(expression.usedInHotkeys)) continue;
    for (const use of expression.usedInHotkeys) {
      if (isRecord(use) && typeof use.id === 'string') ids.add(use.id);
    }
  }
  return ids;
}

export class HotkeyStateTracker {
  private endTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private hotkeys: readonly HotkeyRecord[],
    private readonly options: TrackerOptions,
  ) {}

  setHotkeys(list: readonly HotkeyRecord[]): void {
    this.hotkeys = list;
  }

  updateExpressionButtonStates(expressions: unknown): void {
    const modelId = this.options.modelId();
    if (!modelId) return;
    const active = activeExpressionHotkeys(expressions);
    const store = useButtonStateStore.getState();
    const changes: Record<string, ButtonStateChanges> = {};
    for (const hotkey of this.hotkeys) {
      if (!hotkey.type.includes('Expression')) continue;
      const isActive = active.has(hotkey.hotkeyID);
      if (store.getButtonState(modelId, hotkey.hotkeyID)?.isActive !== isActive)
        changes[hotkey.hotkeyID] = { isActive };
    }
    if (Object.keys(changes).length > 0) store.updateMultipleButtonStates(modelId, changes);
  }

  updateAnimationButtonStates(event: unknown): void {
    const modelId = this.options.modelId();
    if (!modelId || (this.options.skipEmptyList && this.hotkeys.length === 0)) return;
    if (!isRecord(event) || event.eventType !== 'Start' || typeof event.name !== 'string') return;
    const store = useButtonStateStore.getState();
    if (event.isIdleAnimation === true) {
      const changes: Record<string, ButtonStateChanges> = {};
      for (const hotkey of this.hotkeys) {
        if (hotkey.type === 'ChangeIdleAnimation') changes[hotkey.hotkeyID] = { isActive: hotkey.file === event.name };
      }
      if (Object.keys(changes).length > 0) store.updateMultipleButtonStates(modelId, changes);
      return;
    }
    this.cancelEndTimer();
    const playing = this.hotkeys.find((h) => h.type === 'TriggerAnimation' && h.file === event.name);
    const run = playing ? (store.getButtonState(modelId, playing.hotkeyID)?.animationRun ?? 0) + 1 : 0;
    this.stopAnimating(modelId);
    if (!playing) return;
    const length =
      typeof event.animationLength === 'number' && Number.isFinite(event.animationLength) && event.animationLength > 0
        ? event.animationLength
        : 0;
    store.updateButtonState(modelId, playing.hotkeyID, {
      isAnimating: true,
      animationDuration: length,
      animationRun: run,
    });
    this.endTimer = setTimeout(() => {
      this.endTimer = null;
      useButtonStateStore.getState().updateButtonState(modelId, playing.hotkeyID, {
        isAnimating: false,
        animationDuration: undefined,
        animationRun: undefined,
      });
    }, length * 1000);
  }

  /** Clears the animating flag of every animation button of the list that has it. */
  stopAnimating(modelId: string): void {
    const store = useButtonStateStore.getState();
    const changes: Record<string, ButtonStateChanges> = {};
    for (const hotkey of this.hotkeys) {
      if (hotkey.type === 'TriggerAnimation' && store.getButtonState(modelId, hotkey.hotkeyID)?.isAnimating) {
        changes[hotkey.hotkeyID] = { isAnimating: false, animationDuration: undefined, animationRun: undefined };
      }
    }
    if (Object.keys(changes).length > 0) store.updateMultipleButtonStates(modelId, changes);
  }

  cancelEndTimer(): void {
    if (this.endTimer !== null) clearTimeout(this.endTimer);
    this.endTimer = null;
  }
}
