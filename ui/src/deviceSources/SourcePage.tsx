// What every source page shares: the title with the source's switch, the
// reconciling of the switch with the store (on and not monitoring starts it,
// off and monitoring stops it), the red error box, and the back-end listeners
// that live as long as the page.
import { useEffect, useRef, type ReactNode } from 'react';
import { Switch } from '../components/ui';
import type { LucideIcon } from '../components/ui/icons';
import { useControllerSettingsStore, type ControllerId } from './controllerSettingsStore';

export function useOptionEnabled(id: ControllerId): boolean {
  return useControllerSettingsStore((s) => s.controllerOptions.find((o) => o.id === id)?.enabled ?? false);
}

/** Starts or stops the source whenever its switch and its store disagree while the page is shown. */
export function useReconcile(
  enabled: boolean,
  isMonitoring: boolean,
  store: { getState(): { startMonitoring(): Promise<void>; stopMonitoring(): Promise<void> } },
): void {
  useEffect(() => {
    if (enabled && !isMonitoring) void store.getState().startMonitoring();
    else if (!enabled && isMonitoring) void store.getState().stopMonitoring();
  }, [enabled, isMonitoring, store]);
}

/**
 * Registers the page's listeners when it opens and removes them when it
 * closes, also those whose registration was still under way at the close.
 */
export function useBackendListeners(
  register: () => Array<Promise<() => void>>,
  onFailure?: (error: unknown) => void,
): void {
  const registerRef = useRef(register);
  const failureRef = useRef(onFailure);
  useEffect(() => {
    let closed = false;
    const removers: Array<() => void> = [];
    const pending = registerRef.current().map((p) =>
      p.then((remove) => {
        if (closed) remove();
        else removers.push(remove);
      }),
    );
    Promise.all(pending).catch((error) => failureRef.current?.(error));
    return () => {
      closed = true;
      for (const remove of removers.splice(0)) remove();
    };
  }, []);
}

/** Runs `onLeave` when the page closes if the store monitored as the page opened. */
export function useStopOnLeave(store: {
  getState(): { isMonitoring: boolean; stopMonitoring(): Promise<void> };
}): void {
  useEffect(() => {
    const monitoringAtOpen = store.getState().isMonitoring;
    return () => {
      if (monitoringAtOpen) void store.getState().stopMonitoring();
    };
  }, [store]);
}

export interface SourcePageProps {
  id: ControllerId;
  title: string;
  icon: LucideIcon;
  error: string | null;
  children: ReactNode;
}

export function SourcePage({ id, title, icon: Icon, error, children }: SourcePageProps) {
  const enabled = useOptionEnabled(id);
  const toggle = useControllerSettingsStore((s) => s.toggleController);
  return (
    <section className="source-page" data-source-page={id}>
      <header className="source-page-title">
        <Icon size={20} aria-hidden />
        <h3>{title}</h3>
        <Switch checked={enabled} onCheckedChange={(on) => toggle(id, on)} aria-label={title} />
      </header>
      <div className="source-page-body">{children}</div>
      {error && (
        <div className="source-page-error" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}
