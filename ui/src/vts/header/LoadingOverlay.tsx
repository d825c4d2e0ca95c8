import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';

export interface LoadingOverlayProps {
  visible: boolean;
  text?: string;
  timeout?: number;
  onTimeout?: () => void;
}

const FADE_MS = 300;

// Covers the window for the first moments of a wait; the wait itself goes on
// after the overlay has hidden itself.
export function LoadingOverlay({ visible, text = 'Loading...', timeout = 3000, onTimeout }: LoadingOverlayProps) {
  const [timedOut, setTimedOut] = useState(false);
  const [rendered, setRendered] = useState(visible);
  const shown = visible && !timedOut;

  useEffect(() => {
    if (!visible) {
      setTimedOut(false);
      return;
    }
    if (timeout <= 0) return;
    const timer = setTimeout(() => {
      setTimedOut(true);
      onTimeout?.();
    }, timeout);
    return () => clearTimeout(timer);
    // onTimeout is read when the timer fires; a new function must not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, timeout]);

  useEffect(() => {
    if (shown) {
      setRendered(true);
      return;
    }
    const timer = setTimeout(() => setRendered(false), FADE_MS);
    return () => clearTimeout(timer);
  }, [shown]);

  if (!rendered && !shown) return null;
  // Portalled to the body: an animated (transformed) ancestor would otherwise
  // shrink the fixed layer to that ancestor's box.
  return createPortal(
    <div className="vts-loading-overlay" data-state={shown ? 'open' : 'closed'} role="status" aria-live="polite">
      <div className="vts-loading-ring" aria-hidden="true" />
      <p className="vts-loading-text">{text}</p>
    </div>,
    document.body,
  );
}
