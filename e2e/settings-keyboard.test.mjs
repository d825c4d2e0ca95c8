// The settings from the keyboard alone, and the document language, in the real window.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumisk, makeHome } from './webdriver.mjs';

const key = { tab: '\uE004', enter: '\uE007', down: '\uE015' };

describe('settings from the keyboard', () => {
  let session;
  before(async () => {
    session = await startLumisk({ env: makeHome().env });
    await session.waitFor('function () { return !!document.querySelector(\'button[aria-label="Settings"]\'); }');
  });
  after(async () => {
    await session?.close();
  });

  const press = (value) =>
    session.actions([
      {
        type: 'key',
        id: 'kbd',
        actions: [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ],
      },
    ]);
  const focusedLabel = () =>
    session.execute(
      'function () { const e = document.activeElement; return e && (e.getAttribute("aria-label") || e.textContent); }',
    );
  const focusedIsOption = (name) =>
    `function () { const e = document.activeElement; return !!e && e.getAttribute("role") === "option" && e.textContent === ${JSON.stringify(name)}; }`;

  it('reaches the language select with Tab from the settings button, changes it with the arrow keys and tags the page', async () => {
    assert.equal(await session.execute('function () { return document.documentElement.lang; }'), 'en');
    await session.execute(
      'function () { document.querySelector(\'button[aria-label="Settings"]\').focus(); return true; }',
    );
    await press(key.enter);
    // The panel's controls come in a chunk of their own: until it has loaded,
    // Tab has nowhere to go but the dialog itself.
    await session.waitFor(
      'function () { return !!document.querySelector(\'[role="dialog"] [aria-label="Language"]\'); }',
    );
    const passed = [];
    for (let i = 0; i < 5 && (await focusedLabel()) !== 'Language'; i++) {
      passed.push(await focusedLabel());
      await press(key.tab);
    }
    assert.equal(await focusedLabel(), 'Language', `focus went through ${JSON.stringify(passed)}`);

    // The list opens on the chosen language; each arrow moves one language on.
    await press(key.down);
    await session.waitFor(focusedIsOption('English'));
    for (const next of ['Español', '简体中文', '繁體中文', '日本語']) {
      await press(key.down);
      await session.waitFor(focusedIsOption(next));
    }
    await press(key.enter);

    await session.waitFor('function () { return localStorage.getItem("vts_language") === "ja"; }');
    const tabs = await session.execute(
      'function () { return [...document.querySelectorAll(\'[role="tab"]\')].map((t) => t.textContent); }',
    );
    assert.deepEqual(tabs, ['ホットキー', '位置', 'エフェクト']);
    assert.equal(await session.execute('function () { return document.documentElement.lang; }'), 'ja');
  });
});
