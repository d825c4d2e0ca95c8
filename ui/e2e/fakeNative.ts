import type { Page } from 'playwright-core';

export type FakeReply = { ok: unknown } | { err: unknown };

export interface FakeNativeOptions {
  /** Answers by command name: {ok: value} or {err: text}. */
  replies?: Record<string, FakeReply>;
  os?: Record<string, string>;
  /**
   * Answers, in the test's own process, every command that `replies` does
   * not name (undefined: the unknown command's failure).
   */
  answer?: (cmd: string, args: unknown) => Promise<FakeReply | undefined> | FakeReply | undefined;
}

const ANSWER_BINDING = '__fakeNativeAnswer';

/**
 * Installs, before any page script runs, what the desktop window injects: the
 * WebKit message handler with reply and the OS record. The page's own
 * platform layer talks to it exactly as it talks to the native side, with
 * replies as JSON text.
 */
export async function installFakeNative(page: Page, options: FakeNativeOptions = {}): Promise<void> {
  const { answer, ...plain } = options;
  if (answer) {
    await page.exposeBinding(ANSWER_BINDING, async (_source, cmd: string, args: unknown) => {
      const reply = await answer(cmd, args);
      return JSON.stringify(reply ?? { err: `Command ${cmd} not found` });
    });
  }
  await page.addInitScript(
    (opts: FakeNativeOptions & { binding: string | null }) => {
      const calls: Array<{ cmd: string; args: unknown }> = [];
      (window as unknown as { __fakeCalls: typeof calls }).__fakeCalls = calls;
      Object.defineProperty(window, '__LUMISK_OS__', {
        value: Object.freeze({
          eol: '\n',
          os_type: 'linux',
          platform: 'linux',
          family: 'unix',
          version: '12',
          arch: 'x86_64',
          exe_extension: '',
          ...(opts.os ?? {}),
        }),
        writable: false,
      });
      (window as unknown as { webkit: unknown }).webkit = {
        messageHandlers: {
          ipc: {
            postMessage(posted: string | { cmd: string; args: unknown }) {
              // A call comes as the name, a NUL and its arguments' JSON text, or with bytes as {cmd, args}.
              const cut = typeof posted === 'string' ? posted.lastIndexOf('\u0000') : -1;
              const message =
                typeof posted === 'string'
                  ? { cmd: posted.slice(0, cut), args: JSON.parse(posted.slice(cut + 1)) as unknown }
                  : posted;
              calls.push(JSON.parse(JSON.stringify(message)));
              const known = opts.replies?.[message.cmd];
              const ask = opts.binding
                ? (window as unknown as Record<string, (cmd: string, args: unknown) => Promise<string>>)[opts.binding]
                : undefined;
              if (!known && ask) return ask(message.cmd, message.args);
              const reply = known ?? { err: `Command ${message.cmd} not found` };
              return Promise.resolve(JSON.stringify(reply));
            },
          },
        },
      };
    },
    { ...plain, binding: answer ? ANSWER_BINDING : null },
  );
}

/** Hands a native channel message to the page, as the window does. */
export function sendChannelMessage(page: Page, channel: number, payload: unknown): Promise<void> {
  return page.evaluate(([id, json]) => window.__LUMISK_IPC__?.channelMessage(id as number, json as string), [
    channel,
    JSON.stringify(payload),
  ] as const);
}

export function fakeCalls(page: Page): Promise<Array<{ cmd: string; args: unknown }>> {
  return page.evaluate(() => (window as unknown as { __fakeCalls: Array<{ cmd: string; args: unknown }> }).__fakeCalls);
}
