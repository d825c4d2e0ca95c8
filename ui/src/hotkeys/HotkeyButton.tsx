import { memo, useMemo, type CSSProperties } from 'react';
import { useShortTriggerKeys } from '../settings';
import { useVtsCacheStore } from '../vts';
import type { HotkeyRecord, TriggerRecord } from '../vtsFolder';
import { getModelHotkeys } from '../vtsFolder';
import { useModelInfoStore } from '../vtsFolder';
import { cn } from '../lib/cn';
import { useButtonStateStore } from './buttonStateStore';
import { CountdownTimer } from './CountdownTimer';
import { formatTriggerKeys } from '../lib/triggerKeys';
import './hotkeys.css';

export interface HotkeyButtonProps {
  hotkey: HotkeyRecord;
  isConnected: boolean;
  onClick(hotkey: HotkeyRecord): void;
  className?: string;
  triggers?: TriggerRecord;
}

// The button's own label from the model file, when the file lists the hotkey.
function useTriggerLabel(hotkeyId: string, given: TriggerRecord | undefined): string {
  const short = useShortTriggerKeys();
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const fromFile = useMemo(
    () => (given ? undefined : getModelHotkeys(currentModel).find((h) => h.HotkeyID === hotkeyId)?.Triggers),
    [given, currentModel, hotkeyId],
  );
  const t = given ?? fromFile;
  return t ? formatTriggerKeys(t.Trigger1, t.Trigger2, t.Trigger3, short) : '';
}

function HotkeyButtonView({ hotkey, isConnected, onClick, className, triggers }: HotkeyButtonProps) {
  const modelId = useVtsCacheStore((s) => s.modelId);
  const state = useButtonStateStore((s) => s.getButtonState(modelId, hotkey.hotkeyID));
  const label = useTriggerLabel(hotkey.hotkeyID, triggers);
  const duration = state?.animationDuration;
  const countingDown =
    hotkey.type === 'TriggerAnimation' && !!state?.isAnimating && typeof duration === 'number' && duration > 0;
  const active = !!state?.isActive;
  const look = countingDown
    ? 'counting'
    : active
      ? hotkey.type === 'ChangeIdleAnimation'
        ? 'idle'
        : 'active'
      : 'plain';

  // The bounce is the style of the flag (hotkeys.css), run each time it
  // turns true: WebKit kept every animation that element.animate() made,
  // some kilobytes for each hotkey VTube Studio reported over a session.
  const bouncing = !!state?.isBouncing;

  return (
    <button
      type="button"
      className={cn('hotkey-button', `hotkey-look-${look}`, className)}
      title={label ? `${hotkey.name} (${label})` : hotkey.name}
      disabled={!isConnected}
      data-hotkey-id={hotkey.hotkeyID}
      data-state={look}
      data-bouncing={bouncing ? 'true' : undefined}
      onClick={() => onClick(hotkey)}
    >
      {countingDown && (
        <span
          key={state?.animationRun}
          className="hotkey-progress"
          style={{ '--hotkey-duration': `${duration}s` } as CSSProperties}
          aria-hidden
        />
      )}
      <span className="hotkey-name">{hotkey.name || '\u00a0'}</span>
      <span className="hotkey-side">
        {countingDown && (
          // A new run mounts a new countdown: its timer, shared by id, starts afresh.
          <CountdownTimer
            key={state?.animationRun}
            duration={duration}
            timerId={`${hotkey.hotkeyID}_${duration}_active`}
          />
        )}
        {label && <span className="hotkey-trigger-chip">{label}</span>}
      </span>
    </button>
  );
}

const sameTriggers = (a?: TriggerRecord, b?: TriggerRecord) =>
  a === b ||
  (!!a &&
    !!b &&
    a.Trigger1 === b.Trigger1 &&
    a.Trigger2 === b.Trigger2 &&
    a.Trigger3 === b.Trigger3 &&
    a.ScreenButton === b.ScreenButton);

export const HotkeyButton = memo(
  HotkeyButtonView,
  (a, b) =>
    a.hotkey.hotkeyID === b.hotkey.hotkeyID &&
    a.hotkey.name === b.hotkey.name &&
    a.hotkey.type === b.hotkey.type &&
    a.isConnected === b.isConnected &&
    a.onClick === b.onClick &&
    a.className === b.className &&
    sameTriggers(a.triggers, b.triggers),
);
