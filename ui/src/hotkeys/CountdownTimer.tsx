import { memo, useEffect, useRef } from 'react';
import { animationTimerManager } from './timers';

const format = (seconds: number) => `${seconds.toFixed(1)}s`;

/**
 * The remaining seconds of a playing animation. Between a change of duration
 * or id the text changes through the shared ticker alone, without a render.
 */
export const CountdownTimer = memo(function CountdownTimer({
  duration,
  timerId,
}: {
  duration: number;
  timerId: string;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.textContent = format(duration);
    return animationTimerManager.addTimer(timerId, duration, (remaining) => {
      if (ref.current) ref.current.textContent = format(remaining);
    });
  }, [duration, timerId]);
  return (
    <span ref={ref} className="hotkey-countdown" data-testid="hotkey-countdown">
      {format(duration)}
    </span>
  );
});
