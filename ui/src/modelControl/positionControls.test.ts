import { describe, expect, it } from 'vitest';
import {
  dialValue,
  fieldNumber,
  holdStep,
  markerFractions,
  pointToPosition,
  wheelStep,
  wrapRotation,
} from './geometry';
import { PositionHistory } from './positionHistory';

const P = (positionX = 0, positionY = 0, rotation = 0, size = 0) => ({ positionX, positionY, rotation, size });

describe('canvas geometry', () => {
  it.each([
    { name: 'the centre', fx: 0.5, fy: 0.5, offset: 0, x: 0, y: 0 },
    { name: 'the top left corner at offset 0', fx: 0, fy: 0, offset: 0, x: -2, y: 2 },
    { name: 'the bottom right corner at offset 4', fx: 1, fy: 1, offset: 4, x: 6, y: -6 },
  ])('maps $name', ({ fx, fy, offset, x, y }) => {
    const p = pointToPosition(fx, fy, 2 + offset);
    expect(p).toEqual({ positionX: x, positionY: y });
    expect(markerFractions(p, 2 + offset)).toEqual({ left: fx, top: fy });
  });
});

describe('wheel, buttons, dial and fields', () => {
  it.each([
    { name: 'Ctrl and down turns 358 on to 1', p: P(0, 0, 358, 0), deltaY: 100, ctrl: true, out: P(0, 0, 1, 0) },
    { name: 'Ctrl and up turns 1 back to 358', p: P(0, 0, 1, 0), deltaY: -100, ctrl: true, out: P(0, 0, 358, 0) },
    {
      name: 'down makes the model smaller, never below -100',
      p: P(0, 0, 0, -99),
      deltaY: 100,
      ctrl: false,
      out: P(0, 0, 0, -100),
    },
    { name: 'up makes it bigger', p: P(0, 0, 0, 10), deltaY: -1, ctrl: false, out: P(0, 0, 0, 11.5) },
  ])('$name', ({ p, deltaY, ctrl, out }) => {
    expect(wheelStep(p, deltaY, ctrl)).toEqual(out);
  });

  it('wraps the rotation buttons and limits the size buttons', () => {
    expect(holdStep(P(0, 0, 0, 0), 'rotateLeft').rotation).toBe(359);
    expect(holdStep(P(0, 0, 359, 0), 'rotateRight').rotation).toBe(0);
    expect(holdStep(P(0, 0, 0, 100), 'sizeUp').size).toBe(100);
    expect(wrapRotation(-30)).toBe(330);
  });

  it.each([
    { name: 'top', dx: 0, dy: -10, value: 0 },
    { name: 'right', dx: 10, dy: 0, value: 90 },
    { name: 'bottom', dx: 0, dy: 10, value: 180 },
    { name: 'left', dx: -10, dy: 0, value: 270 },
  ])('reads the dial at the $name as $value', ({ dx, dy, value }) => {
    expect(dialValue(dx, dy)).toBe(value);
  });

  it.each([
    { text: '', n: 0 },
    { text: 'abc', n: 0 },
    { text: ' 1.25 ', n: 1.25 },
    { text: '-3', n: -3 },
    { text: '1e400', n: 0 },
    { text: '12px', n: 0 },
  ])('reads the field text "$text" as $n', ({ text, n }) => {
    expect(fieldNumber(text)).toBe(n);
  });
});

describe('position history', () => {
  it('keeps 20 undo steps: the 21st significant change drops the oldest', () => {
    const h = new PositionHistory();
    for (let i = 0; i <= 21; i++) h.record(P(i));
    expect(h.undoStack).toHaveLength(20);
    expect(h.undoStack[0]).toEqual(P(1));
    expect(h.current).toEqual(P(21));
  });

  it('records only significant changes, and a new record empties redo', () => {
    const h = new PositionHistory();
    h.record(P(0));
    expect(h.record(P(0.005, 0, 0.9, 0.4))).toBe(false);
    h.record(P(0, 0, 1));
    expect(h.undo(P(0, 0, 1))).toEqual(P(0));
    expect(h.redoStack).toEqual([P(0, 0, 1)]);
    h.record(P(5));
    expect(h.redoStack).toEqual([]);
    expect(h.undo(null)).toBeNull();
  });
});
