// A small W3C WebDriver client for WebKitWebDriver, plus the start-up of the
// real `lumisk` binary under it. Node's own fetch; loopback only.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import net from 'node:net';
import path from 'node:path';
import fs from 'node:fs';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..');
export const lumiskBinary = process.env.LUMISK_BIN || path.join(repoRoot, 'build', 'lumisk');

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
  const runtime = path.join(home, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
    },
    dataDir: path.join(home, 'data', 'com.desk-app.lumisk'),
  };
}

class WebDriverError extends Error {}

export class Session {
  constructor(base, id, driver, output) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.output = output;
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

  // Runs `fn` (a function source taking args, last arg the done callback) in the page.
  async executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: `return (${fn}).apply(null, arguments);`, args });
  }
  async execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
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

  async waitFor(fn, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(fn);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await sleep(50);
    }
  }

  async actions(actions) {
    await this.cmd('POST', '/actions', { actions });
    await this.cmd('DELETE', '/actions');
  }

  async close() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // the window may already be gone
    }
    await this.driver.stop();
  }
}

// Starts WebKitWebDriver and, through it, the program with `env`.
export async function startLumisk({ env = {}, args = [], waitForPage = true } = {}) {
  const port = await freePort();
  const output = { stdout: '', stderr: '' };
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
  const driver = {
    child,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    },
  };
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    if (i > 100) throw new Error('WebKitWebDriver did not start');
    await sleep(50);
  }
  const requested = Date.now();
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: lumiskBinary, args: ['--automation', ...args] } },
      },
    }),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`cannot start a session: ${JSON.stringify(json)} ${output.stderr}`);
  const session = new Session(base, json.value.sessionId, driver, output);
  session.requestedAt = requested;
  if (!waitForPage) return session;
  await session.waitFor('function () { return document.readyState === "complete" && !!window.__LUMISK_IPC__; }');
  return session;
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

export async function waitUntil(predicate, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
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

// Closes the window through the page's own close call, after the script returned.
export async function closeFromPage(session) {
  await session.execute(
    'function () { setTimeout(() => window.__LUMISK_IPC__.invoke("plugin:window|close"), 50); return true; }',
  );
}
