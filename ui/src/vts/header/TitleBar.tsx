import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Tooltip } from '../../components/ui';
import { platform } from '../../platform/os';
import * as appWindow from '../../platform/window';

// Linux and macOS keep the system's own window frame.
const NATIVE_FRAME_PLATFORMS = ['macos', 'linux'];

export function TitleBar({ title = 'Lumisk', className }: { title?: string; className?: string }) {
  const ownFrame = !NATIVE_FRAME_PLATFORMS.includes(platform());
  const [isMaximized, setIsMaximized] = useState(false);

  useEffect(() => {
    if (!ownFrame) return;
    let disposed = false;
    let unlisten: (() => void) | null = null;
    const read = () =>
      appWindow.isMaximized().then(
        (on) => !disposed && setIsMaximized(on),
        (error: unknown) => console.error('Failed to get initial maximized state:', error),
      );
    void read();
    appWindow
      .onResized(() => void read())
      .then((fn) => {
        if (disposed) fn();
        else unlisten = fn;
      })
      .catch((error: unknown) => console.error('Failed to get initial maximized state:', error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [ownFrame]);

  if (!ownFrame) return null;

  const toggleMaximize = async () => {
    try {
      if (isMaximized) await appWindow.unmaximize();
      else await appWindow.maximize();
      setIsMaximized(!isMaximized);
    } catch (error) {
      console.error('Failed to toggle maximize:', error);
    }
  };

  return (
    <div className={['vts-title-bar', className].filter(Boolean).join(' ')} data-drag-region>
      <div className="vts-title-bar-center">
        <img src="/icon.webp" alt="App Icon" width={16} height={16} />
        <span className="vts-title-bar-title">{title}</span>
      </div>
      <div className="vts-title-bar-buttons">
        <Tooltip content="Minimize">
          <button
            type="button"
            aria-label="Minimize"
            className="vts-title-bar-button"
            onClick={() =>
              appWindow.minimize().catch((error: unknown) => console.error('Failed to minimize window:', error))
            }
          >
            <Minus size={14} aria-hidden="true" />
          </button>
        </Tooltip>
        <Tooltip content={isMaximized ? 'Restore' : 'Maximize'}>
          <button
            type="button"
            aria-label={isMaximized ? 'Restore' : 'Maximize'}
            className="vts-title-bar-button"
            onClick={() => void toggleMaximize()}
          >
            {isMaximized ? <Copy size={14} aria-hidden="true" /> : <Square size={14} aria-hidden="true" />}
          </button>
        </Tooltip>
        <Tooltip content="Close">
          <button
            type="button"
            aria-label="Close"
            className="vts-title-bar-button vts-title-bar-close"
            onClick={() => appWindow.close().catch((error: unknown) => console.error('Failed to close window:', error))}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </Tooltip>
      </div>
    </div>
  );
}
