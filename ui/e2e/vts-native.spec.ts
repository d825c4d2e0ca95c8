// The real window against the fake VTube Studio server: first connection
// through the header, the token in the desktop secret store, a restart, and
// the automatic connection with the stored token. Runs the built binary under
// Xvfb in a private session bus with an unlocked keyring, driven through
// WebKitWebDriver.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, chmodSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeVtsServer } from './fake-vts/server';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = resolve(repo, 'build', 'lumisk');
const TOOLS = ['WebKitWebDriver', 'Xvfb', 'dbus-run-session', 'gnome-keyring-daemon'];

function missingTool(): string | null {
  for (const tool of TOOLS) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return tool;
  }
  return null;
}

const skipReason = !existsSync(binary)
  ? `the window binary ${binary} has not been built`
  : missingTool()
    ? `${missingTool()} is not installed`
    : null;
if (skipReason) console.warn(`[vts-native] skipped: ${skipReason}`);

async function freePort(): Promise<number> {
  const server = net.createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const port = (server.address() as net.AddressInfo).port;
  await new Promise<void>((r) => server.close(() => r()));
  return port;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(
  what: string,
  probe: () => Promise<T | null | undefined | false>,
  timeoutMs = 15000,
): Promise<T> {
  const started = Date.now();
  let last: unknown;
  while (Date.now() - started < timeoutMs) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

// The little of the WebDriver protocol this test needs.
class Driver {
  constructor(
    private readonly base: string,
    private readonly session: string,
  ) {}

  static async start(base: string): Promise<Driver> {
    const body = {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        },
      },
    };
    const res = await fetch(`${base}/session`, { method: 'POST', body: JSON.stringify(body) });
    const json: any = await res.json();
    if (!res.ok) throw new Error(`cannot start a session: ${JSON.stringify(json)}`);
    return new Driver(base, json.value.sessionId);
  }

  private async call(method: string, path: string, body?: unknown): Promise<any> {
    const res = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json: any = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  script<T>(source: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', '/execute/sync', { script: source, args });
  }

  asyncScript<T>(source: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', '/execute/async', { script: source, args });
  }

  async find(xpath: string): Promise<string> {
    const value = await this.call('POST', '/element', { using: 'xpath', value: xpath });
    return Object.values(value)[0] as string;
  }

  click(element: string): Promise<void> {
    return this.call('POST', `/element/${element}/click`, {});
  }

  async fill(element: string, text: string): Promise<void> {
    await this.call('POST', `/element/${element}/clear`, {});
    await this.call('POST', `/element/${element}/value`, { text });
  }

  async quit(): Promise<void> {
    await this.call('DELETE', '');
  }
}

describe.skipIf(skipReason !== null)('the window with the real secret store', () => {
  let home: string;
  let driverProcess: ChildProcess;
  let driverBase: string;
  let busAddress: string;
  const vts = new FakeVtsServer();

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'lumisk-native-'));
    const runtime = join(home, 'runtime');
    mkdirSync(runtime);
    chmodSync(runtime, 0o700);
    const driverPort = await freePort();
    const display = `:${90 + Math.floor(Math.random() * 100)}`;
    const busFile = join(home, 'bus');
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: runtime,
      DISPLAY: display,
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    };
    const script = [
      `Xvfb ${display} -nolisten tcp -screen 0 1280x800x24 &`,
      `echo "$DBUS_SESSION_BUS_ADDRESS" > ${busFile}`,
      'echo -n pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null',
      'sleep 0.5',
      `exec WebKitWebDriver --port=${driverPort}`,
    ].join('\n');
    driverProcess = spawn('dbus-run-session', ['--', 'bash', '-c', script], { env, stdio: 'inherit', detached: true });
    driverBase = `http://127.0.0.1:${driverPort}`;
    await until('WebKitWebDriver', async () => (await fetch(`${driverBase}/status`)).ok, 20000);
    busAddress = readFileSync(busFile, 'utf8').trim();
    await vts.start();
  }, 60000);

  afterAll(async () => {
    await vts.stop();
    if (driverProcess?.pid) {
      try {
        process.kill(-driverProcess.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    if (home) rmSync(home, { recursive: true, force: true });
  });

  const storedToken = (driver: Driver) =>
    driver.asyncScript<string | null>(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.ipc.postMessage({cmd: 'plugin:secrets|get', args: {name: 'vts_plugin_token'}})
         .then((raw) => done(JSON.parse(raw).ok ?? null), () => done(null));`,
    );

  it('connects, keeps the token in the keyring and reconnects with it after a restart', async () => {
    expect(busAddress).not.toBe('');
    let driver = await Driver.start(driverBase);
    try {
      const menu = await until('the connection menu', () =>
        driver.find("//button[starts-with(normalize-space(.), 'Port:')]"),
      );
      await driver.click(menu);
      // The numeric address avoids depending on how the loopback name resolves.
      await driver.click(
        await until('the custom address switch', () =>
          driver.find("//button[@role='switch' and @id=//label[normalize-space(.)='Use custom URL']/@for]"),
        ),
      );
      const field = await until('the address field', () => driver.find("//input[@type='text']"));
      await driver.fill(field, `127.0.0.1:${vts.port}`);
      await driver.script(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))",
      );
      await driver.click(await driver.find("//button[@role='switch' and @aria-checked='false']"));

      await until('authentication', async () => vts.requests('ExpressionStateRequest').length > 0);
      expect(
        vts
          .requests()
          .map((m) => m.messageType)
          .slice(0, 2),
      ).toEqual(['AuthenticationTokenRequest', 'AuthenticationRequest']);
      await until('the Connected state', () => driver.find("//*[normalize-space(text())='Connected']"));
      expect(await storedToken(driver)).toBe(vts.opts.issuedToken);
      const storage = await driver.script<string>('return JSON.stringify({...localStorage});');
      expect(storage).not.toContain(vts.opts.issuedToken);
      expect(JSON.parse(storage)['vts_was_connected']).toBe('true');
    } finally {
      await driver.quit();
    }

    // A restart while connected: the next start connects by itself with the stored token.
    // The first instance must be gone first, or the single-instance check hands the start to it.
    await until('the first window to end', async () => vts.openConnections === 0, 15000);
    await sleep(1000);
    const before = vts.connectionCount;
    vts.clearFrames();
    driver = await Driver.start(driverBase);
    try {
      await until(
        'the automatic connection',
        async () => vts.connectionCount > before && vts.requests().length > 0,
        20000,
      );
      const first = vts.requests()[0];
      expect(first.messageType).toBe('AuthenticationRequest');
      expect(first.data.authenticationToken).toBe(vts.opts.issuedToken);
      await until('the Connected state', () => driver.find("//*[normalize-space(text())='Connected']"));
      expect(vts.requests('AuthenticationTokenRequest')).toHaveLength(0);
    } finally {
      await driver.quit();
    }
  }, 120000);
});
