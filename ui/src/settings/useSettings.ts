import { useEffect, useState } from 'react';
import { KEYS, readColumnLayout, readShortTriggerKeys, writeColumns, type ColumnView } from './settingsKeys';

const SHORT_KEYS_POLL_MS = 1000;

/**
 * The short trigger-key setting, shared between its switch and its readers
 * only through local storage: re-read every second and on storage events.
 */
export function useShortTriggerKeys(): boolean {
  const [on, setOn] = useState(readShortTriggerKeys);
  useEffect(() => {
    const refresh = () => setOn(readShortTriggerKeys());
    const timer = setInterval(refresh, SHORT_KEYS_POLL_MS);
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === KEYS.shortTriggerKeys) refresh();
    };
    window.addEventListener('storage', onStorage);
    return () => {
      clearInterval(timer);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return on;
}

/** A view's column count, written back when the view is first shown and on every change. */
export function useColumnCount(view: ColumnView): [number, (count: number) => void] {
  const [count, setCount] = useState(() => readColumnLayout(view));
  useEffect(() => {
    writeColumns(view, count);
  }, [view, count]);
  return [count, setCount];
}
