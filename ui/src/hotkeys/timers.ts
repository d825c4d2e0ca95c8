// One 100 ms ticker drives every countdown of the hotkey buttons, and runs
// only while a countdown is registered. Countdowns with the same id share one
// timer, which keeps its first start time and duration.

export const TICK_MS = 100;

type TimerCallback = (remainingSeconds: number) => void;

interface Timer {
  startTime: number;
  duration: number;
  callbacks: Set<TimerCallback>;
}

export class AnimationTimerManager {
  readonly timers = new Map<string, Timer>();
  private globalInterval: ReturnType<typeof setInterval> | null = null;

  addTimer(id: string, duration: number, callback: TimerCallback): () => void {
    let timer = this.timers.get(id);
    if (!timer) {
      timer = { startTime: Date.now(), duration, callbacks: new Set() };
      this.timers.set(id, timer);
    }
    timer.callbacks.add(callback);
    this.startGlobalTimer();
    const owned = timer;
    return () => {
      owned.callbacks.delete(callback);
      if (owned.callbacks.size === 0 && this.timers.get(id) === owned) this.timers.delete(id);
      if (this.timers.size === 0) this.stopGlobalTimer();
    };
  }

  get isTicking(): boolean {
    return this.globalInterval !== null;
  }

  startGlobalTimer(): void {
    if (this.globalInterval !== null) return;
    this.globalInterval = setInterval(() => this.tick(), TICK_MS);
  }

  stopGlobalTimer(): void {
    if (this.globalInterval === null) return;
    clearInterval(this.globalInterval);
    this.globalInterval = null;
  }

  cleanup(): void {
    this.timers.clear();
    this.stopGlobalTimer();
  }

  private tick(): void {
    const now = Date.now();
    const finished: string[] = [];
    for (const [id, timer] of this.timers) {
      const remaining = Math.max(0, timer.duration - (now - timer.startTime) / 1000);
      for (const callback of [...timer.callbacks]) {
        try {
          callback(remaining);
        } catch (error) {
          console.error('Error in timer callback:', error);
        }
      }
      if (remaining === 0) finished.push(id);
    }
    for (const id of finished) this.timers.delete(id);
    if (this.timers.size === 0) this.stopGlobalTimer();
  }
}

export const animationTimerManager = new AnimationTimerManager();

export function cleanupHotkeyTimers(): void {
  animationTimerManager.cleanup();
}
