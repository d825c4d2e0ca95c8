// Undo and redo of the Positions tab: snapshots of significant changes, at
// most 20 to undo. Lives with the tab's view; leaving the tab forgets it.
import type { ModelPosition } from '../vts';

export const HISTORY_LIMIT = 20;

export function differsSignificantly(a: ModelPosition, b: ModelPosition): boolean {
  return (
    Math.abs(a.positionX - b.positionX) >= 0.01 ||
    Math.abs(a.positionY - b.positionY) >= 0.01 ||
    Math.abs(a.rotation - b.rotation) >= 1 ||
    Math.abs(a.size - b.size) >= 0.5
  );
}

export class PositionHistory {
  undoStack: ModelPosition[] = [];
  redoStack: ModelPosition[] = [];
  current: ModelPosition | null = null;
  suppressed = false;

  /** While suppressed, nothing is recorded: an undo's own move is not a new step. */
  suppress(on: boolean): void {
    this.suppressed = on;
  }

  record(p: ModelPosition): boolean {
    if (this.suppressed) return false;
    if (this.current && !differsSignificantly(this.current, p)) return false;
    if (this.current) {
      this.undoStack.push(this.current);
      if (this.undoStack.length > HISTORY_LIMIT) this.undoStack.splice(0, this.undoStack.length - HISTORY_LIMIT);
    }
    this.redoStack = [];
    this.current = { ...p };
    return true;
  }

  /** The snapshot to go back to, with the shown position kept for redo; null when there is none. */
  undo(shown: ModelPosition | null): ModelPosition | null {
    return this.step(this.undoStack, this.redoStack, shown);
  }

  redo(shown: ModelPosition | null): ModelPosition | null {
    return this.step(this.redoStack, this.undoStack, shown);
  }

  private step(from: ModelPosition[], to: ModelPosition[], shown: ModelPosition | null): ModelPosition | null {
    if (from.length === 0 || !shown) return null;
    const target = from.pop()!;
    to.push({ ...shown });
    this.current = target;
    return target;
  }
}
