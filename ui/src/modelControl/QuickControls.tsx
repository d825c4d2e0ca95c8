// The Positions tab's controls: the canvas, the arrow pad and the rotation
// and size buttons (held: one step per display frame), the numeric fields,
// the rotation dial, the size slider, and undo and redo.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, CardContainer, Slider } from '../components/ui';
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Minus, Plus, Redo2, Undo2 } from '../components/ui/icons';
import { cn } from '../lib/cn';
import { vtsService, type ModelPosition } from '../vts';
import { CustomKnob } from './CustomKnob';
import {
  ARROW_STEPS,
  clamp,
  fieldNumber,
  halfRange,
  holdStep,
  SIZE_MAX,
  SIZE_MIN,
  wrapRotation,
  type HoldAction,
} from './geometry';
import { shownPosition, useModelControlStore } from './modelControlStore';
import { PositionCanvas } from './PositionCanvas';
import { usePositionHistory } from './usePositionHistory';

// The dial and the slider record their value once it has rested this long.
export const DIAL_RECORD_MS = 500;
export const EMPTY_REFRESH_MS = 100;

type Field = 'positionX' | 'positionY' | 'rotation' | 'size';

/** Sends one MoveModelRequest; nothing while not connected. */
export function moveModel(fields: Partial<ModelPosition>, duration?: number, relative = false): void {
  if (!vtsService.isConnected) return;
  vtsService.moveModel({
    timeInSeconds: duration ?? useModelControlStore.getState().fadeTime,
    valuesAreRelativeToModel: relative,
    ...fields,
  });
}

const moveAll = (p: ModelPosition) => moveModel({ ...p }, 0);

function fieldTexts(p: ModelPosition | null): Record<Field, string> {
  if (!p) return { positionX: '0.00', positionY: '0.00', rotation: '0', size: '0' };
  return {
    positionX: p.positionX.toFixed(2),
    positionY: p.positionY.toFixed(2),
    rotation: String(Math.round(wrapRotation(p.rotation)) % 360),
    size: String(Math.round(p.size)),
  };
}

function useDebounced(fn: (p: ModelPosition | null) => void, ms: number) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (p: ModelPosition | null) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => fn(p), ms);
  };
}

export function QuickControls({ isConnected }: { isConnected: boolean }) {
  const { t } = useTranslation();
  const shown = useModelControlStore(shownPosition);
  const offset = useModelControlStore((s) => s.positionOffset);
  const history = usePositionHistory(shown, moveAll);
  const [texts, setTexts] = useState(() => fieldTexts(shown));
  const [held, setHeld] = useState<HoldAction | null>(null);
  const recordLater = useDebounced(history.record, DIAL_RECORD_MS);

  useEffect(() => setTexts(fieldTexts(shown)), [shown]);

  // Showing the tab, or a connection while shown, asks for the position.
  useEffect(() => {
    if (!isConnected) return;
    vtsService.forceRefreshModelPosition();
    const s = useModelControlStore.getState();
    if (s.modelPosition || s.localPosition) return;
    const timer = setTimeout(() => vtsService.forceRefreshModelPosition(), EMPTY_REFRESH_MS);
    return () => clearTimeout(timer);
  }, [isConnected]);

  // A held button: one step per display frame until the button or touch ends anywhere.
  useEffect(() => {
    if (!held) return;
    const start = shownPosition(useModelControlStore.getState());
    if (!start) {
      setHeld(null);
      return;
    }
    let running = { ...start };
    let frame = requestAnimationFrame(function step() {
      const arrow = ARROW_STEPS[held];
      if (arrow) {
        moveModel({ [arrow.key]: arrow.step }, 0, true);
        const k = halfRange(useModelControlStore.getState().positionOffset);
        running = { ...running, [arrow.key]: clamp(running[arrow.key] + arrow.step, -k, k) };
        useModelControlStore.getState().setLocalPosition(running);
      } else {
        running = holdStep(running, held);
        useModelControlStore.getState().setLocalPosition(running);
        moveAll(running);
      }
      // At its limit the running value stops changing, yet VTube Studio's
      // reports of the steps sent must not replace it while the hold runs.
      useModelControlStore.getState().touchLocalEdit();
      frame = requestAnimationFrame(step);
    });
    const stop = () => setHeld(null);
    window.addEventListener('pointerup', stop);
    window.addEventListener('pointercancel', stop);
    window.addEventListener('touchend', stop);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('pointerup', stop);
      window.removeEventListener('pointercancel', stop);
      window.removeEventListener('touchend', stop);
      history.record(running);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [held]);

  const commit = (field: Field) => {
    const value = fieldNumber(texts[field]);
    const current = shownPosition(useModelControlStore.getState());
    if (current) {
      const next = { ...current, [field]: value };
      useModelControlStore.getState().setLocalPosition(next);
      history.record(next);
    }
    moveModel({ [field]: value });
  };

  const live = useCallback(
    (field: 'rotation' | 'size', value: number) => {
      setTexts((x) => ({ ...x, [field]: String(Math.round(value)) }));
      const current = shownPosition(useModelControlStore.getState());
      if (current) {
        const next = { ...current, [field]: value };
        useModelControlStore.getState().setLocalPosition(next);
        recordLater(next);
      }
      moveModel({ [field]: value }, 0);
    },
    [recordLater],
  );

  const holdButton = (action: HoldAction, label: string, icon: React.ReactNode) => (
    <Button
      variant="outline"
      size="icon"
      aria-label={label}
      className={cn('hold-button', held === action && 'hold-button-held')}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        setHeld(action);
      }}
    >
      {icon}
    </Button>
  );

  const k = halfRange(offset);
  const field = (name: Field, label: string, bounds: { min: number; max: number; step: number }) => (
    <label className="position-field">
      <span>{label}</span>
      <input
        className="preset-input"
        type="number"
        aria-label={label}
        {...bounds}
        value={texts[name]}
        onChange={(e) => setTexts((x) => ({ ...x, [name]: e.target.value }))}
        onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
        onBlur={() => commit(name)}
      />
    </label>
  );

  return (
    <CardContainer className="quick-controls">
      <PositionCanvas move={moveModel} record={history.record} />
      <h3 className="position-label">{t('modelControl.manualControls')}</h3>
      <div className="position-columns">
        <div className="position-column">
          <span className="position-subtitle">{t('modelControl.position')}</span>
          <div className="position-fields">
            {field('positionX', 'X', { min: -k, max: k, step: 0.01 })}
            {field('positionY', 'Y', { min: -k, max: k, step: 0.01 })}
          </div>
          <div className="arrow-pad">
            <span />
            {holdButton('up', t('modelControl.up'), <ArrowUp size={16} aria-hidden />)}
            <span />
            {holdButton('left', t('modelControl.left'), <ArrowLeft size={16} aria-hidden />)}
            {holdButton('down', t('modelControl.down'), <ArrowDown size={16} aria-hidden />)}
            {holdButton('right', t('modelControl.right'), <ArrowRight size={16} aria-hidden />)}
          </div>
        </div>
        <div className="position-column">
          <span className="position-subtitle">{t('modelControl.rotation')}</span>
          <div className="position-stepper">
            {holdButton('rotateLeft', `${t('modelControl.rotation')} -`, <Minus size={14} aria-hidden />)}
            {field('rotation', t('modelControl.rotation'), { min: 0, max: 360, step: 1 })}
            {holdButton('rotateRight', `${t('modelControl.rotation')} +`, <Plus size={14} aria-hidden />)}
          </div>
          <CustomKnob
            label={t('modelControl.rotation')}
            value={fieldNumber(texts.rotation)}
            onChange={(v) => live('rotation', v)}
          />
          <span className="position-subtitle">{t('modelControl.size')}</span>
          <div className="position-stepper">
            {holdButton('sizeDown', t('modelControl.smaller'), <Minus size={14} aria-hidden />)}
            {field('size', t('modelControl.size'), { min: SIZE_MIN, max: SIZE_MAX, step: 1 })}
            {holdButton('sizeUp', t('modelControl.bigger'), <Plus size={14} aria-hidden />)}
          </div>
          <Slider
            min={SIZE_MIN}
            max={SIZE_MAX}
            step={1}
            value={[fieldNumber(texts.size)]}
            thumbLabel={t('modelControl.size')}
            onValueChange={([v]) => v !== undefined && live('size', v)}
          />
        </div>
      </div>
      <div className="position-history">
        <Button variant="outline" size="sm" disabled={!history.canUndo} onClick={history.undo}>
          <Undo2 size={14} aria-hidden /> {t('modelControl.undo')}
        </Button>
        <Button variant="outline" size="sm" disabled={!history.canRedo} onClick={history.redo}>
          <Redo2 size={14} aria-hidden /> {t('modelControl.redo')}
        </Button>
      </div>
    </CardContainer>
  );
}
