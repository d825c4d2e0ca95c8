// Secret values and names holding a NUL: a value is kept whole, a name that
// would be cut at the NUL names no entry.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumisk, makeHome } from './webdriver.mjs';

describe('secrets facility and NUL', () => {
  let session;
  before(async () => {
    session = await startLumisk({ env: makeHome().env });
  });
  after(async () => {
    await session?.close();
  });

  it('stores a value with a NUL whole', async () => {
    const rows = [
      { name: 'inner NUL', value: 'a\u0000b' },
      { name: 'trailing NUL', value: 'token\u0000' },
      { name: 'only a NUL', value: '\u0000' },
    ];
    for (const row of rows) {
      assert.deepEqual(
        await session.invoke('plugin:secrets|set', { name: 'nul_value', value: row.value }),
        { ok: null },
        row.name,
      );
      assert.deepEqual(await session.invoke('plugin:secrets|get', { name: 'nul_value' }), { ok: row.value }, row.name);
    }
  });

  it('refuses a name with a NUL instead of writing the entry its first part names', async () => {
    assert.deepEqual(await session.invoke('plugin:secrets|set', { name: 'cut', value: 'kept' }), { ok: null });
    const set = await session.invoke('plugin:secrets|set', { name: 'cut\u0000tail', value: 'other' });
    assert.equal(set.err, 'Failed to store secret cut\u0000tail: a secret name cannot contain a NUL character');
    const removed = await session.invoke('plugin:secrets|delete', { name: 'cut\u0000tail' });
    assert.equal(removed.err, 'Failed to delete secret cut\u0000tail: a secret name cannot contain a NUL character');
    assert.deepEqual(await session.invoke('plugin:secrets|get', { name: 'cut\u0000tail' }), { ok: null });
    assert.deepEqual(await session.invoke('plugin:secrets|get', { name: 'cut' }), { ok: 'kept' });
  });
});
