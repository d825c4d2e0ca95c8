// The secret store facility over the session's keyring.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startLumisk, makeHome } from './webdriver.mjs';

describe('secrets facility', () => {
  it('keeps a value across restarts and never prints it', async () => {
    const home = makeHome();
    const value = `token-${Math.random().toString(36).slice(2)}-✓`;
    const first = await startLumisk({ env: home.env });
    let firstOutput;
    try {
      assert.deepEqual(await first.invoke('plugin:secrets|get', { name: 'never_set' }), { ok: null });
      assert.deepEqual(await first.invoke('plugin:secrets|set', { name: 'vts_token', value }), { ok: null });
    } finally {
      await first.close();
      firstOutput = first.output.stdout + first.output.stderr;
    }
    const second = await startLumisk({ env: home.env });
    try {
      assert.deepEqual(await second.invoke('plugin:secrets|get', { name: 'vts_token' }), { ok: value });
      assert.deepEqual(await second.invoke('plugin:secrets|delete', { name: 'vts_token' }), { ok: null });
      assert.deepEqual(await second.invoke('plugin:secrets|get', { name: 'vts_token' }), { ok: null });
      assert.match((await second.invoke('plugin:secrets|set', { name: 'x' })).err, /missing required key value/);
    } finally {
      await second.close();
    }
    assert.ok(!firstOutput.includes(value));
    assert.ok(!(second.output.stdout + second.output.stderr).includes(value));
  });
});
