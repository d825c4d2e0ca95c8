// The one W3C WebDriver client of the tests of the real window: it starts
// WebKitWebDriver, and through it the `lumisk` binary in automation mode,
// inside a desktop from desktop.mjs. Node's own fetch; loopback only.
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import net from 'node:net';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..');
// The binary under test: $LUMISK_BIN, else the one of the C++ build.
export const lumiskBinary = process.env.LUMISK_BIN || path.join(repoRoot, 'build', 'lumisk');
export const haveBinary = fs.existsSync(lumiskBinary);

// Every copy claims this name on the session bus; a second start hands over to it.
export const SINGLE_INSTANCE_BUS_NAME = 'org.com_desk_app_lumisk.SingleInstance';
const WEB_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A fresh HOME / data folder for one program run (or several runs sharing it).
export function makeHome(prefix = 'lumisk-e2e-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
    },
    dataDir: path.join(home, 'data', 'com.desk-app.lumisk'),
    remove: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}

// How long a test waits for what should happen: a loaded machine can take
// seconds for what takes milliseconds on a quiet one.
export const WAIT_MS = 20000;

// Re-checks `predicate` until it gives a truthy value, which it returns. A
// predicate that throws counts as not yet; the last error is in the message
// when time runs out.
export async function waitUntil(predicate, timeoutMs = WAIT_MS, what = 'condition') {
  const end = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await predicate();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message ?? lastError}` : ''}`);
    }
    await sleep(50);
  }
}

// Lets work already under way run on, before a check that something did NOT
// happen; anything expected to happen is waited for with waitUntil.
export function quietPeriod(ms) {
  return sleep(ms);
}

export function run(command, args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => {
      stdout += d;
    });
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.once('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

// True while some copy of the program holds its name on the session bus of `env`.
export function singleInstanceRuns(env = {}) {
  const r = spawnSync(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.NameHasOwner',
      SINGLE_INSTANCE_BUS_NAME,
    ],
    { env: { ...process.env, ...env }, encoding: 'utf8' },
  );
  return r.status === 0 && r.stdout.includes('true');
}

class WebDriverError extends Error {}

export class Session {
  constructor(base, id, driver, output, env) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.output = output;
    this.env = env;
  }

  // The WebKitWebDriver process that started the program: the program and
  // its web processes descend from it.
  get pid() {
    return this.driver.child.pid;
  }

  async cmd(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs `fn` (a function's source) in the page with `args`; an asynchronous
  // one gets a done callback as its last argument.
  async execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }
  async executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // A page call through the call channel: resolves {ok} or {err}.
  async invoke(cmd, args) {
    return this.executeAsync(
      `function (cmd, args, done) {
        window.__LUMISK_IPC__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));
      }`,
      cmd,
      args === undefined ? {} : args,
    );
  }

  // Waits until `fn` (a function's source) gives a truthy value in the page.
  async waitFor(fn, timeoutMs = 20000) {
    return waitUntil(() => this.execute(fn), timeoutMs, fn);
  }

  // The element `value` finds (a CSS selector, or an XPath with using 'xpath').
  async find(value, using = 'css selector') {
    const element = await this.cmd('POST', '/element', { using, value });
    return element[WEB_ELEMENT];
  }
  async click(element) {
    await this.cmd('POST', `/element/${element}/click`, {});
  }
  async fill(element, text) {
    await this.cmd('POST', `/element/${element}/clear`, {});
    await this.cmd('POST', `/element/${element}/value`, { text });
  }

  async actions(actions) {
    await this.cmd('POST', '/actions', { actions });
    await this.cmd('DELETE', '/actions');
  }

  async refresh() {
    await this.cmd('POST', '/refresh', {});
  }

  // Ends the session and the driver, and waits until the program has left
  // the session bus, so that the next start is a copy of its own.
  async close() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // the window may already be gone
    }
    await this.driver.stop();
    await waitUntil(() => !singleInstanceRuns(this.env), 20000, 'the program to end');
  }
}

// WebKitWebDriver on `port`, its output added to `output`.
function spawnDriver(port, env, output) {
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => {
    output.stdout += d;
  });
  child.stderr.on('data', (d) => {
    output.stderr += d;
  });
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  // Aborts what was asked of the port once this driver is gone.
  const gone = new AbortController();
  child.once('exit', () => gone.abort());
  return {
    child,
    ended,
    signal: gone.signal,
    async stop() {
      if (ended()) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// Starts WebKitWebDriver and, through it, the program with `env` added to
// the test's own environment. Tests that run side by side pick free ports at
// the same moment and may get the same one: the driver that loses it exits,
// and what answers on that port is the other test's driver. Such a start is
// made again on another port.
export async function startLumisk({ env = {}, args = [], waitForPage = true } = {}) {
  const output = { stdout: '', stderr: '' };
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driver = spawnDriver(port, env, output);
    const base = `http://127.0.0.1:${port}`;
    const lostPort = () => driver.ended() && attempt < 3;
    try {
      await waitUntil(
        async () => {
          if (driver.ended()) throw new Error(`WebKitWebDriver ended: ${output.stderr.trim()}`);
          return (await fetch(`${base}/status`, { signal: driver.signal })).ok;
        },
        20000,
        'WebKitWebDriver',
      );
    } catch (error) {
      if (lostPort()) continue;
      await driver.stop();
      throw error;
    }
    const requested = Date.now();
    let response;
    let json;
    try {
      response = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        signal: driver.signal,
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary: lumiskBinary, args: ['--automation', ...args] } },
          },
        }),
      });
      json = await response.json();
    } catch (error) {
      if (lostPort()) continue;
      await driver.stop();
      throw error;
    }
    if (driver.ended()) {
      // Another test's driver made this session: it is ended, and this start made again.
      if (response.ok) await fetch(`${base}/session/${json.value.sessionId}`, { method: 'DELETE' }).catch(() => {});
      if (lostPort()) continue;
    }
    if (!response.ok || driver.ended()) {
      await driver.stop();
      throw new Error(`cannot start a session: ${JSON.stringify(json)} ${output.stderr}`);
    }
    const session = new Session(base, json.value.sessionId, driver, output, env);
    session.capabilities = json.value.capabilities ?? {};
    session.requestedAt = requested;
    if (!waitForPage) return session;
    await session.waitFor('function () { return document.readyState === "complete" && !!window.__LUMISK_IPC__; }');
    return session;
  }
}

// Starts the binary directly (no WebDriver), for start-up and bus tests.
export function startDirect({ env = {}, args = [] } = {}) {
  const output = { stdout: '', stderr: '' };
  const child = spawn(lumiskBinary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => {
    output.stdout += d;
  });
  child.stderr.on('data', (d) => {
    output.stderr += d;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    output,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// Closes the window through the page's own close call, after the script returned.
export async function closeFromPage(session) {
  await session.execute(
    'function () { setTimeout(() => window.__LUMISK_IPC__.invoke("plugin:window|close"), 50); return true; }',
  );
}
