// The page's own listener registry. Listeners of one name run in the order
// they were added; an emit works on a snapshot, so a listener added or removed
// while an emit runs takes effect from the next one.

// `any`, not `unknown`: a listener declared with typed parameters must still be
// assignable here.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Listener = (...args: any[]) => void;

const DEFAULT_MAX_LISTENERS = 10;

export class EventEmitter {
  private events = new Map<string, Listener[]>();
  private maxListeners = DEFAULT_MAX_LISTENERS;

  on(name: string, listener: Listener): this {
    const list = this.events.get(name) ?? [];
    if (list.length >= this.maxListeners) {
      console.warn(
        `Possible EventEmitter memory leak detected. ${list.length} listeners added for event "${name}". ` +
          'Use setMaxListeners() to increase limit if this is intentional.',
      );
    }
    list.push(listener);
    this.events.set(name, list);
    return this;
  }

  once(name: string, listener: Listener): this {
    const wrapper: Listener = (...args) => {
      this.off(name, wrapper);
      listener(...args);
    };
    return this.on(name, wrapper);
  }

  off(name: string, listener: Listener): this {
    const list = this.events.get(name);
    if (!list) return this;
    const index = list.indexOf(listener);
    if (index === -1) return this;
    list.splice(index, 1);
    if (list.length === 0) this.events.delete(name);
    return this;
  }

  emit(name: string, ...args: unknown[]): void {
    const list = this.events.get(name);
    if (!list) return;
    for (const listener of [...list]) {
      try {
        listener(...args);
      } catch (error) {
        console.error(`EventEmitter: Error in listener for event "${name}":`, error);
      }
    }
  }

  removeAllListeners(name?: string): this {
    if (name === undefined) this.events.clear();
    else this.events.delete(name);
    return this;
  }

  setMaxListeners(n: number): this {
    if (!Number.isInteger(n) || n < 0) {
      throw new Error('setMaxListeners expects a non-negative integer');
    }
    this.maxListeners = n;
    return this;
  }

  getMaxListeners(): number {
    return this.maxListeners;
  }

  listenerCount(name: string): number {
    return this.events.get(name)?.length ?? 0;
  }

  eventNames(): string[] {
    return [...this.events.keys()];
  }

  listeners(name: string): Listener[] {
    return [...(this.events.get(name) ?? [])];
  }

  getListenerCounts(): Record<string, number> {
    const counts: Record<string, number> = {};
    for (const [name, list] of this.events) counts[name] = list.length;
    return counts;
  }

  cleanup(): void {
    let listeners = 0;
    for (const list of this.events.values()) listeners += list.length;
    const names = this.events.size;
    this.events.clear();
    console.log(`EventEmitter cleanup: Removed ${listeners} listeners across ${names} events`);
  }
}
