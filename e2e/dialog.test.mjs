// alert and confirm are native dialogs that do not block the page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startLumisk, makeHome, run, waitUntil, WAIT_MS } from './webdriver.mjs';

async function dialogWindow(mainIds) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Lumisk$']);
  return stdout
    .trim()
    .split('\n')
    .filter((id) => id && !mainIds.includes(id))
    .pop();
}

describe('native dialogs', () => {
  it('answers confirm through a promise: Enter confirms, Escape cancels', async () => {
    const session = await startLumisk({ env: makeHome().env });
    try {
      const main = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Lumisk$'])).stdout.trim().split('\n');
      for (const [key, expected] of [
        ['Return', true],
        ['Escape', false],
      ]) {
        const isPromise = await session.execute(`function () {
          window.__answer = 'pending';
          const answer = window.confirm('Delete it?');
          answer.then((v) => { window.__answer = v; });
          return answer instanceof Promise;
        }`);
        assert.equal(isPromise, true);
        let dialog;
        await waitUntil(async () => (dialog = await dialogWindow(main)) !== undefined, WAIT_MS, 'the dialog');
        assert.equal(await session.execute('function () { return window.__answer; }'), 'pending');
        await run('xdotool', ['windowfocus', '--sync', dialog, 'key', key]);
        await waitUntil(
          async () => (await session.execute('function () { return window.__answer; }')) !== 'pending',
          WAIT_MS,
          'the answer',
        );
        assert.equal(await session.execute('function () { return window.__answer; }'), expected, key);
      }
      // alert returns at once; the page keeps running while it is open.
      assert.equal(await session.execute('function () { return window.alert("Saved") === undefined; }'), true);
    } finally {
      await session.close();
    }
  });
});
