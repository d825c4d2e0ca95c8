// Work that the first screen does not need waits until that screen has been
// drawn, so it neither delays the first frame nor competes with it.
//
// A frame callback runs before its frame is painted; a task posted from the
// next one runs after the frame that holds the first render. A page that is
// hidden draws no frames (and a throttled one draws late), so a timer settles
// the wait in any case.
export const FIRST_PAINT_LATEST_MS = 500;

let painted: Promise<void> | null = null;

function waitForPaint(): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(latest);
      resolve();
    };
    const latest = setTimeout(finish, FIRST_PAINT_LATEST_MS);
    if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.hidden) {
      setTimeout(finish, 0);
      return;
    }
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(finish, 0)));
  });
}

/** Settles once the page's first screen has been painted; at once after that. */
export function afterFirstPaint(): Promise<void> {
  painted ??= waitForPaint();
  return painted;
}
