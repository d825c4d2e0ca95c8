// A private desktop session for tests of the real window: an X server
// (Xvfb), a session bus with an unlocked keyring for the secret store, and a
// throw-away home. Used as a module (startDesktop) or as a command that runs
// another command inside one:
//   node e2e/desktop.mjs node --test ./window.test.mjs
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

export const TOOLS = ['Xvfb', 'dbus-daemon', 'gnome-keyring-daemon', 'gdbus', 'WebKitWebDriver'];
const KEYRING_PASSWORD = 'pass';
const START_ATTEMPTS = 3;
// A machine busy with builds can take a while to bring a server up.
const START_TIMEOUT_MS = 30000;
const SECRETS_BUS_NAME = 'org.freedesktop.secrets';

// The first tool of TOOLS that is not installed, or null.
export function missingTool() {
  for (const tool of TOOLS) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return tool;
  }
  return null;
}

// Reads the first line a child writes to `stream`; rejects when the child
// ends first or nothing comes within the timeout.
function firstLine(child, stream, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => done(new Error(`${what}: nothing within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
    const onData = (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) done(null, text.slice(0, nl).trim());
    };
    const onExit = (code, signal) => done(new Error(`${what}: ended (${signal ?? code}) before it answered`));
    function done(error, line) {
      clearTimeout(timer);
      stream.off('data', onData);
      child.off('exit', onExit);
      if (error) reject(error);
      else resolve(line);
    }
    stream.on('data', onData);
    child.once('exit', onExit);
  });
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

// Starts `command` with its output in `logFile`, and tries again when it
// fails; `ready(child)` resolves with what the caller needs once it is up.
async function startWithRetry(what, command, args, { env, input, stdout, extraFds = [] }, logFile, ready) {
  const failures = [];
  for (let attempt = 1; attempt <= START_ATTEMPTS; attempt++) {
    const logPath = `${logFile}.${attempt}`;
    const log = fs.openSync(logPath, 'w');
    const child = spawn(command, args, {
      env,
      stdio: [input === undefined ? 'ignore' : 'pipe', stdout ?? log, log, ...extraFds],
    });
    fs.closeSync(log);
    if (input !== undefined) child.stdin.end(input);
    try {
      const value = await ready(child);
      return { child, value };
    } catch (error) {
      await stopChild(child);
      failures.push(`attempt ${attempt}: ${error.message}\n${fs.readFileSync(logPath, 'utf8')}`);
      await sleep(200 * attempt);
    }
  }
  throw new Error(`${what} did not start:\n${failures.join('\n')}`);
}

async function waitForBusName(env, name) {
  const end = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < end) {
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
        name,
      ],
      { env, encoding: 'utf8' },
    );
    if (r.status === 0 && r.stdout.includes('true')) return;
    await sleep(50);
  }
  throw new Error(`${name} did not appear on the session bus`);
}

// Starts the desktop; `env` holds what a program needs to run inside it.
export async function startDesktop() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumisk-desktop-'));
  const home = path.join(scratch, 'home');
  const runtime = path.join(scratch, 'runtime');
  fs.mkdirSync(home);
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: runtime,
  };
  const children = [];
  const stop = async () => {
    for (const child of children.reverse()) await stopChild(child);
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  try {
    // The X server names a free display on descriptor 3 once it accepts
    // clients. -noreset: a server that resets when its last client leaves
    // refuses the clients that connect meanwhile (the next window of a test).
    const x = await startWithRetry(
      'Xvfb',
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
      { env: { ...process.env, ...env }, extraFds: ['pipe'] },
      path.join(scratch, 'xvfb.log'),
      async (child) => {
        const number = await firstLine(child, child.stdio[3], 'Xvfb');
        child.stdio[3].destroy();
        if (!/^\d+$/.test(number)) throw new Error(`Xvfb named no display: "${number}"`);
        return `:${number}`;
      },
    );
    children.push(x.child);
    env.DISPLAY = x.value;

    const busSocket = path.join(scratch, 'bus');
    const bus = await startWithRetry(
      'dbus-daemon',
      'dbus-daemon',
      ['--session', '--nofork', `--address=unix:path=${busSocket}`, '--print-address=1'],
      { env: { ...process.env, ...env }, stdout: 'pipe' },
      path.join(scratch, 'dbus.log'),
      (child) => firstLine(child, child.stdout, 'dbus-daemon'),
    );
    children.push(bus.child);
    env.DBUS_SESSION_BUS_ADDRESS = bus.value;

    // The login keyring, created and unlocked with a known password.
    const keyring = await startWithRetry(
      'gnome-keyring-daemon',
      'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'],
      { env: { ...process.env, ...env }, input: `${KEYRING_PASSWORD}` },
      path.join(scratch, 'keyring.log'),
      () => waitForBusName({ ...process.env, ...env }, SECRETS_BUS_NAME),
    );
    children.push(keyring.child);
  } catch (error) {
    await stop();
    throw error;
  }
  return { env, scratch, stop };
}

async function main(argv) {
  if (argv.length === 0) {
    console.error('usage: node desktop.mjs COMMAND [ARGUMENTS...]');
    return 2;
  }
  const desktop = await startDesktop();
  try {
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...desktop.env }, stdio: 'inherit' });
    const forward = (signal) => child.kill(signal);
    process.on('SIGINT', forward);
    process.on('SIGTERM', forward);
    return await new Promise((resolve) =>
      child.once('exit', (c, signal) => resolve(c ?? (signal ? 128 + os.constants.signals[signal] : 1))),
    );
  } finally {
    await desktop.stop();
  }
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2));
}
