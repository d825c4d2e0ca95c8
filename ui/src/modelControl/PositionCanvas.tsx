// The canvas that places the model: a click moves it there with the fade
// time, a drag follows the pointer once per display frame, the wheel changes
// the size (with Ctrl the rotation).
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Slider } from '../components/ui';
import { cn } from '../lib/cn';
import type { ModelPosition } from '../vts';
import {
  BASE_RANGE,
  CLICK_TOLERANCE,
  halfRange,
  markerFractions,
  markerScale,
  pointToPosition,
  wheelStep,
} from './geometry';
import { MAX_POSITION_OFFSET, shownPosition, useModelControlStore } from './modelControlStore';

type Point = { positionX: number; positionY: number };

export interface PositionCanvasProps {
  move(fields: Partial<ModelPosition>, duration?: number): void;
  record(p: ModelPosition | null): void;
}

export function PositionCanvas({ move, record }: PositionCanvasProps) {
  const { t } = useTranslation();
  const offset = useModelControlStore((s) => s.positionOffset);
  const shown = useModelControlStore(shownPosition);
  const k = halfRange(offset);
  const area = useRef<HTMLDivElement>(null);
  const press = useRef<Point | null>(null);
  const latest = useRef<Point | null>(null);
  const frame = useRef<number | null>(null);
  const [hover, setHover] = useState(false);

  const pointAt = (e: { clientX: number; clientY: number }): Point => {
    const r = area.current!.getBoundingClientRect();
    return pointToPosition((e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height, k);
  };
  const place = (p: Point) => {
    const base = shownPosition(useModelControlStore.getState()) ?? { positionX: 0, positionY: 0, rotation: 0, size: 0 };
    const next = { ...base, ...p };
    useModelControlStore.getState().setLocalPosition(next);
    return next;
  };
  const dropFrame = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  };

  useEffect(() => dropFrame, []);

  // A wheel listener that may keep the page from scrolling must not be passive.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const current = shownPosition(useModelControlStore.getState());
      if (!current) return;
      const next = wheelStep(current, e.deltaY, e.ctrlKey);
      useModelControlStore.getState().setLocalPosition(next);
      record(next);
      move(e.ctrlKey ? { rotation: next.rotation } : { size: next.size }, 0.1);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [move, record]);

  const marker = shown ? markerFractions(shown, k) : null;
  const s = shown ? markerScale(shown.size) : 1;
  const base = [-BASE_RANGE, BASE_RANGE].map((v) => ((v + k) / (2 * k)) * 100);

  return (
    <div className="position-canvas-block">
      <div className="position-canvas-bar">
        <span className="position-label">{t('modelControl.positionCanvas')}</span>
        <span className="position-offset">
          <span>{t('modelControl.offset')}:</span>
          <Slider
            className="position-offset-slider"
            min={0}
            max={MAX_POSITION_OFFSET}
            step={0.5}
            value={[offset]}
            thumbLabel={t('modelControl.offset')}
            onValueChange={([v]) => v !== undefined && useModelControlStore.getState().setPositionOffset(v)}
          />
          <span className="badge" data-testid="canvas-range">
            {k}
          </span>
        </span>
      </div>
      <div
        ref={area}
        className={cn('position-canvas', hover && 'position-canvas-hover')}
        data-testid="position-canvas"
        onPointerEnter={() => setHover(true)}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          press.current = pointAt(e);
          latest.current = press.current;
        }}
        onPointerMove={(e) => {
          if (!press.current) return;
          latest.current = pointAt(e);
          if (frame.current !== null) return;
          frame.current = requestAnimationFrame(() => {
            frame.current = null;
            const p = latest.current;
            if (!p || !press.current) return;
            place(p);
            move({ positionX: p.positionX, positionY: p.positionY }, 0);
          });
        }}
        onPointerUp={(e) => {
          const start = press.current;
          if (!start) return;
          press.current = null;
          dropFrame();
          const end = pointAt(e);
          const isClick =
            Math.abs(end.positionX - start.positionX) < CLICK_TOLERANCE &&
            Math.abs(end.positionY - start.positionY) < CLICK_TOLERANCE;
          if (isClick) {
            record(place(end));
            move({ positionX: end.positionX, positionY: end.positionY });
          }
          record(place(end));
        }}
        onPointerLeave={() => {
          setHover(false);
          press.current = null;
          dropFrame();
        }}
      >
        <svg className="position-grid" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden>
          {[25, 75].map((v) => (
            <g key={v}>
              <line x1={v} y1={0} x2={v} y2={100} />
              <line x1={0} y1={v} x2={100} y2={v} />
            </g>
          ))}
          <line className="position-grid-mid" x1={50} y1={0} x2={50} y2={100} />
          <line className="position-grid-mid" x1={0} y1={50} x2={100} y2={50} />
          {offset > 0 &&
            base.map((v) => (
              <g key={v} className="position-grid-base">
                <line x1={v} y1={0} x2={v} y2={100} />
                <line x1={0} y1={v} x2={100} y2={v} />
              </g>
            ))}
        </svg>
        <span className="position-cross" aria-hidden />
        {marker && shown ? (
          <span
            className="position-marker"
            data-testid="position-marker"
            style={{ left: `${marker.left * 100}%`, top: `${marker.top * 100}%` }}
            aria-hidden
          >
            <span className="position-marker-ring" style={{ width: 24 * s, height: 24 * s }} />
            <span className="position-marker-dot" style={{ width: 16 * s, height: 16 * s }} />
            <span
              className="position-marker-arrow"
              style={{
                transform: `translate(-50%, -50%) rotate(${shown.rotation}deg) translateY(${-18 * s}px)`,
                borderWidth: `0 ${4 * s}px ${8 * s}px ${4 * s}px`,
              }}
            />
          </span>
        ) : (
          <span className="position-canvas-empty">
            <span>{t('modelControl.modelPositionDisplay')}</span>
            <span>Real-time updates enabled</span>
          </span>
        )}
        {hover && (
          <span className="position-canvas-hints" aria-hidden>
            <span>{t('modelControl.canvasScrollSize')}</span>
            <span>{t('modelControl.canvasScrollRotate')}</span>
          </span>
        )}
      </div>
    </div>
  );
}
