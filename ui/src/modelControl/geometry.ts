// The numbers behind the Positions tab's controls: the canvas's range and
// its mapping of pointer points, the rotation's wrap into 0..360 and the
// size's limits.
import type { ModelPosition } from '../vts';

export const BASE_RANGE = 2;
export const SIZE_MIN = -100;
export const SIZE_MAX = 100;
// A press and release closer than this on both axes is a click.
export const CLICK_TOLERANCE = 0.05;

/** The canvas's half-range k. */
export const halfRange = (offset: number) => BASE_RANGE + offset;

/** The position under a pointer at the fractions fx (from the left) and fy (from the top) of the canvas. */
export function pointToPosition(fx: number, fy: number, k: number): { positionX: number; positionY: number } {
  return { positionX: (fx - 0.5) * 2 * k, positionY: (0.5 - fy) * 2 * k };
}

/** Where the marker's centre sits, as fractions of the canvas from the left and the top. */
export function markerFractions(
  p: Pick<ModelPosition, 'positionX' | 'positionY'>,
  k: number,
): { left: number; top: number } {
  return { left: (p.positionX + k) / (2 * k), top: (k - p.positionY) / (2 * k) };
}

/** A rotation brought into 0 (inclusive) to 360 (exclusive). */
export function wrapRotation(degrees: number): number {
  const r = degrees % 360;
  return r < 0 ? r + 360 : r;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clampSize = (size: number) => clamp(size, SIZE_MIN, SIZE_MAX);

/** The marker's scale for a size. */
export const markerScale = (size: number) => clamp(1 + size / 100, 0.6, 2);

/** The wheel over the canvas: Ctrl turns by 3 degrees, otherwise the size moves by 1.5 (down makes it smaller). */
export function wheelStep(p: ModelPosition, deltaY: number, ctrl: boolean): ModelPosition {
  if (ctrl) return { ...p, rotation: wrapRotation(p.rotation + (deltaY > 0 ? 3 : -3)) };
  return { ...p, size: clampSize(p.size + (deltaY > 0 ? -1.5 : 1.5)) };
}

/** The dial's value under a pointer at (dx, dy) from its centre: the angle clockwise from the top. */
export function dialValue(dx: number, dy: number, min = 0, max = 360): number {
  const angle = wrapRotation((Math.atan2(dx, -dy) * 180) / Math.PI);
  return clamp(Math.round(min + (angle / 360) * (max - min)), min, max);
}

/** A committed field's text as a number: 0 when it is not a decimal number. */
export function fieldNumber(text: string): number {
  const trimmed = text.trim();
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return 0;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : 0;
}

export type HoldAction = 'up' | 'down' | 'left' | 'right' | 'rotateLeft' | 'rotateRight' | 'sizeDown' | 'sizeUp';

export const ARROW_STEPS: Partial<Record<HoldAction, { key: 'positionX' | 'positionY'; step: number }>> = {
  up: { key: 'positionY', step: 0.01 },
  down: { key: 'positionY', step: -0.01 },
  right: { key: 'positionX', step: 0.01 },
  left: { key: 'positionX', step: -0.01 },
};

/** One frame of a rotation or size button: the running value's next state. */
export function holdStep(p: ModelPosition, action: HoldAction): ModelPosition {
  switch (action) {
    case 'rotateRight':
      return { ...p, rotation: wrapRotation(p.rotation + 1) };
    case 'rotateLeft':
      return { ...p, rotation: wrapRotation(p.rotation - 1) };
    case 'sizeUp':
      return { ...p, size: clampSize(p.size + 0.5) };
    case 'sizeDown':
      return { ...p, size: clampSize(p.size - 0.5) };
    default:
      return p;
  }
}
