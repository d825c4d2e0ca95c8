import { createIpcDispatcher, type Bridge } from './bridge';

export type FakeHandler = (args: unknown) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: unknown;
}

/**
 * A bridge without a native side, for tests and browser previews: commands are
 * answered by registered handlers, every other name fails the way the real
 * back end fails an unknown command, and events can be emitted by the test.
 */
export class FakeBridge implements Bridge {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly dispatcher = createIpcDispatcher();

  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers the secret store's reads, writes and deletions from `store`. */
  withSecrets(store: Map<string, string>): this {
    return this.handle('plugin:secrets|get', (args) => store.get((args as { name: string }).name) ?? null)
      .handle('plugin:secrets|set', (args) => {
        const { name, value } = args as { name: string; value: string };
        store.set(name, value);
        return null;
      })
      .handle('plugin:secrets|delete', (args) => {
        store.delete((args as { name: string }).name);
        return null;
      });
  }

  async invoke(cmd: string, args?: unknown): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return await handler(args);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const id = this.dispatcher.listen(event, handler);
    return () => this.dispatcher.unlisten(event, id);
  }

  channel(onMessage: (payload: unknown) => void): { id: number; close(): void } {
    const id = this.dispatcher.channel(onMessage);
    return { id, close: () => this.dispatcher.closeChannel(id) };
  }

  /** Delivers an event exactly as the native side does: as JSON text. */
  emit(event: string, payload: unknown): void {
    this.dispatcher.dispatch(event, JSON.stringify(payload));
  }

  callsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}
