import type { Page } from 'playwright-core';

export interface FakeNativeOptions {
  /** Answers by command name: {ok: value} or {err: text}. */
  replies?: Record<string, { ok: unknown } | { err: unknown }>;
  os?: Record<string, string>;
}

/**
 * Installs, before any page script runs, what the desktop window injects: the
 * WebKit message handler with reply and the OS record. The page's own
 * platform layer talks to it exactly as it talks to the native side, with
 * replies as JSON text.
 */
export async function installFakeNative(page: Page, options: FakeNativeOptions = {}): Promise<void> {
  await page.addInitScript((opts: FakeNativeOptions) => {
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
          postMessage(message: { cmd: string; args: unknown }) {
            calls.push(JSON.parse(JSON.stringify(message)));
            const reply = opts.replies?.[message.cmd] ?? { err: `Command ${message.cmd} not found` };
            return Promise.resolve(JSON.stringify(reply));
          },
        },
      },
    };
  }, options);
}

export function fakeCalls(page: Page): Promise<Array<{ cmd: string; args: unknown }>> {
  return page.evaluate(() => (window as unknown as { __fakeCalls: Array<{ cmd: string; args: unknown }> }).__fakeCalls);
}
