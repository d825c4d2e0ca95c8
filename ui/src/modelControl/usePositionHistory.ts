// The tab's undo and redo around the shown position: every change is
// recorded once the position has rested 150 ms (the first one at once), the controls record their
// own steps, and an undo or redo moves the model at once.
import { useCallback, useEffect, useReducer, useState } from 'react';
import type { ModelPosition } from '../vts';
import { shownPosition, useModelControlStore } from './modelControlStore';
import { PositionHistory } from './positionHistory';

export const REST_RECORD_MS = 150;
export const UNDO_SUPPRESS_MS = 50;

export function usePositionHistory(shown: ModelPosition | null, moveAll: (p: ModelPosition) => void) {
  const [history] = useState(() => new PositionHistory());
  const [, changed] = useReducer((n: number) => n + 1, 0);

  const record = useCallback(
    (p: ModelPosition | null) => {
      if (p && history.record(p)) changed();
    },
    [history],
  );

  useEffect(() => {
    if (!shown) return;
    // The first position the tab shows is where an undo goes back to, so it
    // is kept at once: a change made before it rested would otherwise leave
    // nothing to undo.
    if (!history.current) {
      record(shown);
      return;
    }
    const timer = setTimeout(() => record(shown), REST_RECORD_MS);
    return () => clearTimeout(timer);
  }, [shown, record, history]);

  const go = useCallback(
    (direction: 'undo' | 'redo') => {
      const target = history[direction](shownPosition(useModelControlStore.getState()));
      if (!target) return;
      history.suppress(true);
      useModelControlStore.getState().setLocalPosition(target);
      moveAll(target);
      setTimeout(() => history.suppress(false), UNDO_SUPPRESS_MS);
      changed();
    },
    [history, moveAll],
  );

  return {
    record,
    undo: useCallback(() => go('undo'), [go]),
    redo: useCallback(() => go('redo'), [go]),
    canUndo: history.undoStack.length > 0,
    canRedo: history.redoStack.length > 0,
  };
}
