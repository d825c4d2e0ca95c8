// A copy that is shutting down gives its bus name back first, so a start
// during its teardown becomes the running copy instead of handing over to it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startDirect, startLumisk, makeHome, run, waitUntil, closeFromPage, WAIT_MS } from './webdriver.mjs';

const busName = 'org.com_desk_app_lumisk.SingleInstance';

// The process id of the bus name's owner, or null while nobody owns it.
async function ownerPid() {
  const r = await run('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.freedesktop.DBus',
    '--object-path',
    '/org/freedesktop/DBus',
    '--method',
    'org.freedesktop.DBus.GetConnectionUnixProcessID',
    busName,
  ]);
  const m = /\(uint32 (\d+),\)/.exec(r.stdout);
  return r.code === 0 && m ? Number(m[1]) : null;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false; // already gone
  }
}

describe('single instance at exit', () => {
  it('releases the bus name as the first step of closing; a start during the teardown runs', async () => {
    const home = makeHome();
    const dying = await startLumisk({ env: home.env });
    let dyingPid = null;
    let next = null;
    try {
      await waitUntil(async () => (dyingPid = await ownerPid()) !== null, WAIT_MS, 'the bus name');
      await waitUntil(
        () => dying.output.stdout.includes('[App] Global hotkeys auto-started'),
        WAIT_MS,
        'the auto-start',
      );
      await closeFromPage(dying);
      // The hotkeys stop after the release; freeze the copy in the rest of its teardown.
      await waitUntil(() => dying.output.stdout.includes('[App] Global hotkeys stopped'), WAIT_MS, 'the close');
      const frozen = signal(dyingPid, 'SIGSTOP');
      assert.equal(await ownerPid(), null, `the closing copy (frozen: ${frozen}) still owns the name`);

      next = startDirect({ env: home.env });
      await waitUntil(async () => (await ownerPid()) === next.child.pid, WAIT_MS, 'the new copy to own the name');
      assert.equal(next.child.exitCode, null, 'the new copy runs');
    } finally {
      if (dyingPid !== null) signal(dyingPid, 'SIGCONT');
      await next?.stop();
      await dying.close();
    }
  });
});
