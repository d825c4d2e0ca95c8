// The one start and stop sequence of every parameter source store (gamepad,
// hardware, clock, audio, League of Legends): create the source's parameters,
// then start it with injection; stop it, then delete the parameters even when
// the stop failed. A start asked for while a start of the same store is still
// under way waits for that one instead of running a second sequence (and
// likewise for stops); a start and a stop never overlap, each waits for the
// other to end first. No call rejects: failures end up in the store's error.
import { invoke } from '../platform/bridge';
import { errorText } from '../lib/errorText';

export interface SourceSequence<S> {
  /** The log tag, "[Audio]". */
  tag: string;
  /** The source word inside sentences ("audio") and at their start ("Audio"). */
  word: string;
  Word: string;
  create(): Promise<unknown>;
  start(): Promise<unknown>;
  stop(): Promise<unknown>;
  remove(): Promise<unknown>;
  /** The error prefixes, "Failed to start audio monitoring: ". */
  startFailure: string;
  stopFailure: string;
  /** Fields cleared by a stop beside the flag and the error. */
  resetAtStop?: () => Partial<S>;
}

interface LifecycleState {
  isMonitoring: boolean;
  error: string | null;
}

export interface SourceLifecycle {
  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
}

export function sourceLifecycle<S extends LifecycleState>(
  seq: SourceSequence<S>,
  set: (partial: Partial<S>) => void,
  get: () => S,
): SourceLifecycle {
  const say = (text: string) => console.log(`${seq.tag} Frontend: ${text}`);
  const fail = (text: string, error: unknown) => console.error(`${seq.tag} Frontend: ${text}`, error);
  let starting: Promise<void> | null = null;
  let stopping: Promise<void> | null = null;

  async function runStart(): Promise<void> {
    if (stopping) await stopping;
    if (get().isMonitoring) {
      say('Already monitoring, skipping');
      return;
    }
    try {
      say(`Starting ${seq.word} monitoring with VTS integration`);
      say(`Creating ${seq.word} parameters in VTS`);
      await seq.create();
      say(`${seq.Word} parameters created successfully`);
      say(`Starting ${seq.word} monitoring with VTS`);
      await seq.start();
      set({ isMonitoring: true, error: null } as Partial<S>);
      say(`${seq.Word} monitoring started successfully`);
    } catch (error) {
      fail('Failed to start monitoring:', error);
      set({ isMonitoring: false, error: `${seq.startFailure}${errorText(error)}` } as Partial<S>);
    }
  }

  async function runStop(): Promise<void> {
    if (starting) await starting;
    if (!get().isMonitoring) {
      say('Not monitoring, skipping');
      return;
    }
    let stopFailure: string | null = null;
    try {
      say(`Stopping ${seq.word} monitoring`);
      await seq.stop();
      say(`${seq.Word} monitoring stopped`);
    } catch (error) {
      fail('Failed to stop monitoring:', error);
      stopFailure = errorText(error);
    }
    try {
      say(`Deleting ${seq.word} parameters from VTS`);
      await seq.remove();
      say(`${seq.Word} parameters deleted successfully`);
    } catch (error) {
      fail('Failed to delete parameters:', error);
    }
    set({
      ...seq.resetAtStop?.(),
      isMonitoring: false,
      error: stopFailure === null ? null : `${seq.stopFailure}${stopFailure}`,
    } as Partial<S>);
    say(`${seq.Word} monitoring stopped and parameters cleaned up`);
  }

  return {
    startMonitoring() {
      if (!starting) {
        const run = runStart().finally(() => {
          if (starting === run) starting = null;
        });
        starting = run;
      }
      return starting;
    },
    stopMonitoring() {
      if (!stopping) {
        const run = runStop().finally(() => {
          if (stopping === run) stopping = null;
        });
        stopping = run;
      }
      return stopping;
    },
  };
}

/** A facade call that logs around itself: "[Gamepad] Frontend API: Calling …" and "… completed". */
export function loggedCall<T = null>(tag: string, cmd: string): () => Promise<T> {
  return async () => {
    console.log(`${tag} Frontend API: Calling ${cmd}`);
    const result = await invoke<T>(cmd);
    console.log(`${tag} Frontend API: ${cmd} completed`);
    return result;
  };
}
