import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shownPosition, useModelControlStore, type ModelPosition } from './modelControlStore';
import { REST_RECORD_MS, usePositionHistory } from './usePositionHistory';

const P = (positionX: number, positionY: number, rotation: number, size: number): ModelPosition => ({
  positionX,
  positionY,
  rotation,
  size,
});
const initial = useModelControlStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  useModelControlStore.setState(initial, true);
});
afterEach(() => vi.useRealTimers());

// The tab's way of using the history: the shown position comes from the store.
function renderHistory(moveAll: (p: ModelPosition) => void) {
  return renderHook(() => usePositionHistory(useModelControlStore(shownPosition), moveAll));
}
const show = (p: ModelPosition) => act(() => useModelControlStore.setState({ modelPosition: p }));

describe('position history of the tab', () => {
  it.each([
    { name: 'a change made before the first position rested', firstShownFor: REST_RECORD_MS / 3 },
    { name: 'a change made after it rested', firstShownFor: REST_RECORD_MS * 2 },
  ])('undoes $name back to the first shown position', ({ firstShownFor }) => {
    const first = P(0.1, -0.2, 4.5, -40);
    const moveAll = vi.fn();
    const { result } = renderHistory(moveAll);
    show(first);
    act(() => vi.advanceTimersByTime(firstShownFor));
    show(P(0.1, -0.2, 4.5, 25));
    act(() => vi.advanceTimersByTime(REST_RECORD_MS + 10));
    expect(result.current.canUndo).toBe(true);

    act(() => result.current.undo());
    expect(moveAll).toHaveBeenCalledWith(first);
    expect(result.current.canRedo).toBe(true);
  });

  it('keeps nothing to undo while the shown position has not changed', () => {
    const moveAll = vi.fn();
    const { result } = renderHistory(moveAll);
    show(P(0, 0, 0, 0));
    act(() => vi.advanceTimersByTime(REST_RECORD_MS * 3));
    expect(result.current.canUndo).toBe(false);
    act(() => result.current.undo());
    expect(moveAll).not.toHaveBeenCalled();
  });
});
