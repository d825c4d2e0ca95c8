// A session is one authenticated connection as the sequences that depend on
// it see it: it ends with its connection, and a sequence that started for it
// stops at its next step from then on.

/** One authenticated connection, as the sequences that depend on it see it. */
export class VtsSession {
  private readonly controller = new AbortController();
  constructor(readonly generation: number) {}
  get signal(): AbortSignal {
    return this.controller.signal;
  }
  /** The connection this session started for has ended. */
  get ended(): boolean {
    return this.controller.signal.aborted;
  }
  end(): void {
    this.controller.abort();
  }
}

export type DependentsStop = 'manual' | 'lost';

/** What the page runs around a connection; installed by the page's composition. */
export interface SessionHooks {
  /** VTube Studio accepted the plugin: start what depends on the connection. */
  authenticated(session: VtsSession): Promise<void>;
  /** Stop it again; a manual disconnection waits for this before its close frame. */
  stopDependents(stop: DependentsStop): Promise<void>;
  /** The socket is gone: data that only held while connected are dropped. */
  socketDropped(): void;
}

export const noHooks: SessionHooks = {
  authenticated: async () => undefined,
  stopDependents: async () => undefined,
  socketDropped: () => undefined,
};
