// Stands in for src/platform/bridge.ts in the harness while the page's own
// bridge module is not in this branch.
import type { HarnessBridge } from './harnessBridge';

let current: HarnessBridge | null = null;
export type Bridge = HarnessBridge;
export function setBridge(b: HarnessBridge): void {
  current = b;
}
function bridge(): HarnessBridge {
  if (!current) throw new Error('no bridge installed');
  return current;
}
export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}
export function listen<T = unknown>(event: string, h: (p: T) => void): Promise<() => void> {
  return bridge().listen(event, h as (p: unknown) => void);
}
export function channel(onMessage: (payload: unknown) => void): { id: number; close(): void } {
  return bridge().channel(onMessage);
}
