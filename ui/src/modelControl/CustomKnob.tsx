// The rotation dial: a circle with a needle at the value, 0 at the top and
// clockwise. Pressing sets the value from the pointer and tracks it until the
// button is released, the pointer leaves the dial or the window, the page is
// hidden or the dial loses focus.
import { useEffect, useRef } from 'react';
import { dialValue } from './geometry';

export interface CustomKnobProps {
  value: number;
  min?: number;
  max?: number;
  label: string;
  onChange(value: number): void;
}

const SIZE = 100;
const RADIUS = SIZE / 2 - 10;

export function CustomKnob({ value, min = 0, max = 360, label, onChange }: CustomKnobProps) {
  const ref = useRef<HTMLDivElement>(null);
  const tracking = useRef(false);
  const stopRef = useRef<() => void>(() => undefined);
  const change = useRef(onChange);
  useEffect(() => {
    change.current = onChange;
  });

  const valueAt = (e: { clientX: number; clientY: number }) => {
    const r = ref.current!.getBoundingClientRect();
    return dialValue(e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2), min, max);
  };

  useEffect(() => () => stopRef.current(), []);

  const start = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    ref.current?.focus();
    change.current(valueAt(e));
    if (tracking.current) return;
    tracking.current = true;
    const onMove = (ev: PointerEvent) => {
      if (ev.buttons === 0) return stop();
      change.current(valueAt(ev));
    };
    const onHidden = () => document.visibilityState === 'hidden' && stop();
    const el = ref.current!;
    // Every way tracking ends, and the movement it follows.
    const listeners: Array<[EventTarget, string, EventListener]> = [
      [window, 'pointermove', onMove as EventListener],
      [window, 'pointerup', () => stop()],
      [window, 'blur', () => stop()],
      [document, 'pointerleave', () => stop()],
      [document, 'visibilitychange', onHidden],
      [el, 'pointerleave', () => stop()],
      [el, 'blur', () => stop()],
    ];
    const stop = () => {
      if (!tracking.current) return;
      tracking.current = false;
      for (const [target, name, fn] of listeners) target.removeEventListener(name, fn);
    };
    stopRef.current = stop;
    for (const [target, name, fn] of listeners) target.addEventListener(name, fn);
  };

  const angle = ((value - min) / (max - min || 1)) * 360;
  const rad = (angle * Math.PI) / 180;
  const c = SIZE / 2;
  return (
    <div
      ref={ref}
      className="custom-knob"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      data-testid="rotation-dial"
      onPointerDown={start}
      onKeyDown={(e) => {
        const step =
          e.key === 'ArrowRight' || e.key === 'ArrowUp' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowDown' ? -1 : 0;
        if (step === 0) return;
        e.preventDefault();
        change.current(Math.min(max, Math.max(min, value + step)));
      }}
    >
      <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} aria-hidden>
        <circle className="custom-knob-face" cx={c} cy={c} r={RADIUS} />
        <line
          className="custom-knob-needle"
          x1={c}
          y1={c}
          x2={c + Math.sin(rad) * (RADIUS - 6)}
          y2={c - Math.cos(rad) * (RADIUS - 6)}
        />
        <circle className="custom-knob-hub" cx={c} cy={c} r={4} />
      </svg>
    </div>
  );
}
