// One copy per session bus, and the global-hotkey start and stop around the window's life.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  startDirect,
  startLumisk,
  makeHome,
  run,
  waitUntil,
  quietPeriod,
  closeFromPage,
  WAIT_MS,
} from './webdriver.mjs';

const busName = 'org.com_desk_app_lumisk.SingleInstance';
const objectPath = '/org/com_desk_app_lumisk/SingleInstance';
const count = (text, line) => text.split('\n').filter((l) => l === line).length;

describe('single instance', () => {
  it('hands a second start to the first copy, which prints nothing; the bus shows the interface', async () => {
    const home = makeHome();
    const first = startDirect({ env: home.env });
    try {
      let introspection = '';
      await waitUntil(
        async () => {
          const r = await run('gdbus', ['introspect', '--session', '--dest', busName, '--object-path', objectPath]);
          introspection = r.stdout;
          return r.code === 0 && introspection.includes('org.SingleInstance.DBus');
        },
        WAIT_MS,
        'the bus name',
      );
      assert.match(introspection, /interface org\.SingleInstance\.DBus \{/);
      assert.match(introspection, /ExecuteCallback\(in\s+as argv,\s*in\s+s cwd\);/);
      // Both lines of the auto-start, so that nothing more is due.
      await waitUntil(
        () =>
          first.output.stdout.includes('[App] Global hotkeys auto-started') &&
          first.output.stdout.includes('[HotkeyManager] Starting global hotkey monitoring'),
        WAIT_MS,
        'the auto-start',
      );
      const before = { ...first.output };

      const second = startDirect({ env: home.env, args: ['--second', 'copy'] });
      const exit = await Promise.race([second.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
      assert.deepEqual(exit, { code: 0, signal: null });
      await quietPeriod(300);
      assert.equal(first.child.exitCode, null, 'the first copy still runs');
      assert.equal(first.output.stdout, before.stdout);
      assert.equal(first.output.stderr, before.stderr);
    } finally {
      await first.stop();
    }
  });

  it('runs side by side when the session bus cannot be reached', async () => {
    const env = { ...makeHome().env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' };
    const a = startDirect({ env });
    const b = startDirect({ env });
    try {
      await waitUntil(
        () => a.output.stdout.includes('auto-started') && b.output.stdout.includes('auto-started'),
        WAIT_MS,
        'both copies',
      );
      assert.equal(a.child.exitCode, null);
      assert.equal(b.child.exitCode, null);
    } finally {
      await a.stop();
      await b.stop();
    }
  });
});

describe('global hotkeys life cycle', () => {
  it('auto-starts once after about a second and stops once on close', async () => {
    const session = await startLumisk({ env: makeHome().env });
    try {
      // The second line comes from the polling thread, perhaps after the first.
      await waitUntil(
        () =>
          session.output.stdout.includes('[App] Global hotkeys auto-started') &&
          session.output.stdout.includes('[HotkeyManager] Starting global hotkey monitoring'),
        WAIT_MS,
        'the auto-start',
      );
      await quietPeriod(1200);
      assert.equal(count(session.output.stdout, '[App] Global hotkeys auto-started'), 1);
      assert.equal(count(session.output.stdout, '[HotkeyManager] Starting global hotkey monitoring'), 1);
      await closeFromPage(session);
      // The polling thread and the main thread each print their line, in either order.
      await waitUntil(
        () =>
          session.output.stdout.includes('[HotkeyManager] Global hotkey monitoring stopped') &&
          session.output.stdout.includes('[App] Global hotkeys stopped'),
        WAIT_MS,
        'the polling thread to end',
      );
      assert.equal(count(session.output.stdout, '[App] Global hotkeys stopped'), 1);
    } finally {
      await session.close();
    }
  });

  it('prints neither line when the window closes within the first second', async (t) => {
    const session = await startLumisk({ env: makeHome().env, waitForPage: false });
    try {
      // Closing the browsing context is the window's close request.
      await session.cmd('DELETE', '/window');
      const elapsed = Date.now() - session.requestedAt;
      if (elapsed > 900) {
        t.skip(`the window took ${elapsed} ms to come up: too slow to close it within the first second`);
        return;
      }
      await quietPeriod(2000);
      assert.equal(count(session.output.stdout, '[App] Global hotkeys auto-started'), 0);
      assert.equal(count(session.output.stdout, '[App] Global hotkeys stopped'), 0);
    } finally {
      await session.close();
    }
  });
});
