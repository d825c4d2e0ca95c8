import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// The desktop binary, built by the C++ build of the repository.
export const BINARY = process.env.LUMISK_BINARY ?? resolve(__dirname, '..', '..', 'build', 'lumisk');
export const DRIVER = '/usr/bin/WebKitWebDriver';
export const haveBinary = existsSync(BINARY) && existsSync(DRIVER);

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => ok(port));
    });
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class WebDriver {
  /** What the driver answered the new session with (browserName, browserVersion, …). */
  capabilities: Record<string, unknown> = {};

  constructor(
    private readonly base: string,
    private session = '',
  ) {}

  private async call(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: unknown };
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async start(binary: string): Promise<void> {
    const value = (await this.call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        },
      },
    })) as { sessionId: string; capabilities?: Record<string, unknown> };
    this.session = value.sessionId;
    this.capabilities = value.capabilities ?? {};
  }

  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', `/session/${this.session}/execute/sync`, { script, args }) as Promise<T>;
  }

  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', `/session/${this.session}/execute/async`, { script, args }) as Promise<T>;
  }

  async click(css: string): Promise<void> {
    const el = (await this.call('POST', `/session/${this.session}/element`, {
      using: 'css selector',
      value: css,
    })) as Record<string, string>;
    const id = Object.values(el)[0]!;
    await this.call('POST', `/session/${this.session}/element/${id}/click`, {});
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.call('GET', `/session/${this.session}/screenshot`)) as string, 'base64');
  }

  refresh(): Promise<unknown> {
    return this.call('POST', `/session/${this.session}/refresh`, {});
  }

  async stop(): Promise<void> {
    if (this.session) await this.call('DELETE', `/session/${this.session}`).catch(() => {});
  }

  async poll<T>(read: () => Promise<T>, accept: (v: T) => boolean, timeoutMs = 15_000): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: T = await read();
    while (!accept(last)) {
      if (Date.now() > end) throw new Error(`Timed out; last value ${JSON.stringify(last)}`);
      await sleep(200);
      last = await read();
    }
    return last;
  }
}

export interface NativeWindow {
  driver: WebDriver;
  stop(): Promise<void>;
}

/**
 * Starts WebKitWebDriver under a private X server and session bus with a
 * throw-away home, and opens a session on the binary in automation mode.
 */
export async function startNativeWindow(): Promise<NativeWindow> {
  const home = mkdtempSync(join(tmpdir(), 'lumisk-native-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const port = await freePort();
  const child: ChildProcess = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x900x24', 'dbus-run-session', '--', DRIVER, `--port=${port}`, '--host=127.0.0.1'],
    {
      detached: true,
      stdio: 'ignore',
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_RUNTIME_DIR: runtime,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
    },
  );
  const stopAll = async (driver?: WebDriver) => {
    await driver?.stop();
    if (child.pid) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    rmSync(home, { recursive: true, force: true });
  };
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  const end = Date.now() + 20_000;
  for (;;) {
    try {
      await driver.start(BINARY);
      break;
    } catch (error) {
      if (Date.now() > end) {
        await stopAll();
        throw error;
      }
      await sleep(300);
    }
  }
  return { driver, stop: () => stopAll(driver) };
}
