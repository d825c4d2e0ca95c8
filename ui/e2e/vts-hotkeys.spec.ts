// The Hotkeys tab, the hotkey buttons, the VTube Studio folder and the model
// icon in Chromium, against the strict fake VTube Studio server and a folder
// tree held by the harness with the native side's scope rules.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { recordSentFrames, sentAt } from './fake-vts/sentFrames';
import { FakeVtsServer, type FakeVtsOptions } from './fake-vts/server';

const suite = browserSuite(null);

const MODEL = 'model-aurora-0001';
const MODELS_DIR = '/home/streamer/VTube Studio/Live2DModels';
const NO_MODELS =
  'This folder does not contain any VTube Studio models (.vtube.json files). Please select the Live2DModels folder from your VTube Studio installation.';

const hk = (hotkeyID: string, type: string, name: string, file = '') => ({
  name,
  type,
  description: name,
  file,
  hotkeyID,
  keyCombination: [],
  onScreenButtonID: -1,
});

// Five types, so five sections in type mode.
const TYPE_HOTKEYS = [
  hk('hk-wave', 'TriggerAnimation', 'Wave', 'wave.motion3.json'),
  hk('hk-jump', 'TriggerAnimation', 'Jump', 'jump.motion3.json'),
  hk('hk-smile', 'ToggleExpression', 'Smile', 'smile.exp3.json'),
  hk('hk-idle', 'ChangeIdleAnimation', 'Idle Calm', 'calm.motion3.json'),
  hk('hk-move', 'MoveModel', 'Move Left'),
  hk('hk-shot', 'TakeScreenshot', 'Screenshot'),
];

const fileHotkey = (
  HotkeyID: string,
  Name: string,
  Action: string,
  Folder: string | undefined,
  IsActive = true,
  File = '',
) => ({
  HotkeyID,
  Name,
  Action,
  File,
  IsActive,
  ...(Folder === undefined ? {} : { Folder }),
  Triggers: { Trigger1: 'LeftControl', Trigger2: '', Trigger3: 'A', ScreenButton: -1 },
});

const AURORA_FILE = JSON.stringify({
  Version: 1,
  Name: 'Aurora',
  ModelID: MODEL,
  FileReferences: { Icon: 'textures\\icon.png', Model: 'aurora.model3.json' },
  Hotkeys: [
    fileHotkey('hk-wave', 'Wave', 'TriggerAnimation', 'Moves', true, 'wave.motion3.json'),
    fileHotkey('hk-smile', 'Smile', 'ToggleExpression', ''),
    fileHotkey('hk-cry', 'Cry', 'ToggleExpression', 'Uncategorized'),
    fileHotkey('hk-old', 'Old', 'ToggleExpression', 'Archive', false),
    fileHotkey('hk-blush', 'Blush', 'ToggleExpression', 'Face'),
    fileHotkey('hk-none', 'No folder key', 'ToggleExpression', undefined),
  ],
});

async function connected(options: FakeVtsOptions = {}, storage: Record<string, string> = {}): Promise<Page> {
  suite.vts = new FakeVtsServer({ strict: true, hotkeys: { [MODEL]: TYPE_HOTKEYS }, ...options });
  const port = await suite.vts.start();
  const page = await suite.open(storage);
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().modelId !== '', null, {
    timeout: 10000,
  });
  return page;
}

const columnTitles = (page: Page) =>
  page.$$eval('[data-testid="hotkey-column"]', (cols) =>
    cols.map((c) => [...c.querySelectorAll('.collapsible-title')].map((t) => t.firstChild?.textContent ?? '')),
  );

const openTitles = (page: Page) =>
  page.$$eval('.hotkey-section', (cards) =>
    cards
      .filter((c) => c.querySelector('.collapsible-trigger')?.getAttribute('aria-expanded') === 'true')
      .map((c) => c.querySelector('.collapsible-title')?.firstChild?.textContent ?? ''),
  );

const requestsOf = (type: string) => suite.vts.frames.filter((f) => f.json?.messageType === type);

async function addModelsFolder(page: Page, extra: Record<string, string> = {}) {
  await page.evaluate(
    ({ dir, file, extra }) =>
      (window as any).__h.fakeFs.add({
        [`${dir}/Aurora/Aurora.vtube.json`]: file,
        [`${dir}/Aurora/textures/icon.png`]: 'png',
        [`${dir}/Basil/readme.txt`]: '',
        ...extra,
      }),
    { dir: MODELS_DIR, file: AURORA_FILE, extra },
  );
}

async function mountThroughPicker(page: Page, trigger: () => Promise<void>, folder = MODELS_DIR) {
  await page.evaluate((p) => (window as any).__h.fakeFs.answerDialog(p), folder);
  await trigger();
  await page.getByLabel('I Agree & Continue').check();
  await page.getByRole('button', { name: 'Browse for Live2DModels Folder' }).click();
}

describe('type mode', () => {
  it('orders the sections by type identifier and places them in turn into the columns', async () => {
    const page = await connected();
    await page.getByRole('combobox', { name: 'Group By:' }).waitFor();
    await expect
      .poll(() => columnTitles(page))
      .toEqual([
        ['Change Idle Animation', 'Take Screenshot', 'Trigger Animation'],
        ['Move Model', 'Toggle Expression'],
      ]);
    // Nothing stored: every section is open, and the defaults are written.
    expect(await openTitles(page)).toHaveLength(5);
    expect(await page.evaluate(() => localStorage.getItem('vts_columns_hotkeys'))).toBe('2');
    expect(await page.getByRole('button', { name: 'Wave' }).isEnabled()).toBe(true);
  });

  it.each([
    { stored: '0', columns: 2 },
    { stored: '-1', columns: 2 },
    { stored: 'x', columns: 2 },
    { stored: '5', columns: 5 },
    { stored: '1', columns: 1 },
  ])('a stored column count "$stored" lays out $columns columns', async ({ stored, columns }) => {
    const page = await connected({}, { vts_columns_hotkeys: stored });
    await page.getByRole('button', { name: 'Wave' }).waitFor();
    expect(await page.locator('[data-testid="hotkey-column"]').count()).toBe(columns);
  });

  it('closing every card one by one opens every first shown card again', async () => {
    const page = await connected();
    await page.getByRole('button', { name: 'Wave' }).waitFor();
    const titles = await openTitles(page);
    for (const [i, title] of titles.entries()) {
      await page.locator('.collapsible-trigger', { hasText: title }).click();
      if (i < titles.length - 1) await expect.poll(() => openTitles(page)).toHaveLength(titles.length - 1 - i);
      // A closing card shrinks for a fifth of a second and moves the cards
      // below it: on a slow frame the next click's press and release would
      // land on different elements and make no click at all.
      await page.waitForFunction(() =>
        document.getAnimations().every((a) => !(a as CSSAnimation).animationName?.startsWith('collapsible-')),
      );
    }
    await expect.poll(() => openTitles(page)).toHaveLength(titles.length);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('accordion-storage')))!);
    expect(stored).toEqual({ state: { expandedItems: { 'hotkeys-type': [] } }, version: 0 });
  });

  it('a click triggers the hotkey; its event asks for the expressions at once and again, and bounces the button', async () => {
    const page = await connected();
    const button = page.getByRole('button', { name: 'Smile' });
    await button.waitFor();
    await page.evaluate(() => {
      const w = window as any;
      w.__bounces = [];
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target as HTMLElement;
          if (el.dataset.hotkeyId === 'hk-smile') w.__bounces.push([performance.now(), el.dataset.bouncing ?? null]);
        }
      }).observe(document.body, { attributes: true, attributeFilter: ['data-bouncing'], subtree: true });
    });
    await recordSentFrames(page);
    suite.vts.clearFrames();
    await button.click();
    await suite.vts.waitFor(() => requestsOf('ExpressionStateRequest').length >= 2);
    const trigger = requestsOf('HotkeyTriggerRequest');
    expect(trigger.map((f) => f.json.data)).toEqual([{ hotkeyID: 'hk-smile' }]);
    const [triggered] = await sentAt(page, 'HotkeyTriggerRequest');
    const [first, second] = await sentAt(page, 'ExpressionStateRequest');
    // The first at once, the second after a pause; the upper bounds are loose
    // for a loaded machine.
    expect(first! - triggered!).toBeLessThan(1000);
    expect(second! - first!).toBeGreaterThan(60);
    expect(second! - first!).toBeLessThan(3000);
    await page.waitForTimeout(300);
    expect(requestsOf('ExpressionStateRequest')).toHaveLength(2);
    // True, then false again about 300 ms later.
    await expect.poll(() => page.evaluate(() => (window as any).__bounces.length)).toBe(2);
    const bounces: Array<[number, string | null]> = await page.evaluate(() => (window as any).__bounces);
    expect(bounces.map((b) => b[1])).toEqual(['true', null]);
    expect(bounces[1]![0] - bounces[0]![0]).toBeGreaterThan(250);
    expect(bounces[1]![0] - bounces[0]![0]).toBeLessThan(3000);
  });

  it('an active expression lights its button up', async () => {
    const page = await connected({
      expressions: [
        { name: 'Smile', file: 'smile.exp3.json', active: true, usedInHotkeys: [{ name: 'Smile', id: 'hk-smile' }] },
      ],
    });
    await expect.poll(() => page.getByRole('button', { name: 'Smile' }).getAttribute('data-state')).toBe('active');
    expect(await page.getByRole('button', { name: 'Jump' }).getAttribute('data-state')).toBe('plain');
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('vts_button_states')))!);
    expect(stored.state.buttonStates[MODEL]).toEqual({ 'hk-smile': { isActive: true, isAnimating: false } });
  });

  it('an animation start counts down on its button; another start stops it; a manual disconnect stops every ticker', async () => {
    const page = await connected();
    await page.getByRole('button', { name: 'Wave' }).waitFor();
    const start = (name: string, length: number) =>
      suite.vts.broadcast('ModelAnimationEvent', {
        animationEventType: 'Start',
        animationEventTime: 0,
        animationEventData: '',
        animationName: name,
        animationLength: length,
        isIdleAnimation: false,
        modelID: MODEL,
        modelName: 'Aurora',
        isLive2DItem: false,
      });
    const countdown = page.getByRole('button', { name: 'Wave' }).getByTestId('hotkey-countdown');
    const startedAt = Date.now();
    start('wave.motion3.json', 2.5);
    await countdown.waitFor({ timeout: 10000 });
    // The text depends on when the page got to it; the timer it runs on does not.
    expect(await countdown.textContent()).toMatch(/^[0-2]\.\ds$/);
    const durations = await page.evaluate(() =>
      [...(window as any).__h.animationTimerManager.timers.values()].map((t: any) => t.duration),
    );
    expect(durations).toEqual([2.5]);
    await countdown.waitFor({ state: 'detached', timeout: 5000 });
    expect(Date.now() - startedAt).toBeGreaterThan(1800);
    // A start that matches no hotkey stops the countdown at once.
    const jumpAt = Date.now();
    start('jump.motion3.json', 10);
    await page.getByRole('button', { name: 'Jump' }).getByTestId('hotkey-countdown').waitFor({ timeout: 10000 });
    start('someone-else.motion3.json', 4);
    // Well before the 10 s the countdown would take by itself.
    await page
      .getByRole('button', { name: 'Jump' })
      .getByTestId('hotkey-countdown')
      .waitFor({ state: 'detached', timeout: 5000 });
    expect(Date.now() - jumpAt).toBeLessThan(9500);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('vts_button_states')))!);
    for (const entry of Object.values(stored.state.buttonStates[MODEL] ?? {})) {
      expect(entry).toEqual({ isActive: true, isAnimating: false });
    }
    // A manual disconnection ends every timer, even one no view removed yet.
    start('jump.motion3.json', 10);
    await page.getByRole('button', { name: 'Jump' }).getByTestId('hotkey-countdown').waitFor({ timeout: 10000 });
    await page.evaluate(() => (window as any).__h.animationTimerManager.addTimer('stray', 30, () => {}));
    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await expect.poll(() => page.evaluate(() => (window as any).__h.animationTimerManager.timers.size)).toBe(0);
    expect(await page.evaluate(() => (window as any).__h.animationTimerManager.isTicking)).toBe(false);
    // And the tab shows nothing while disconnected.
    expect(await page.getByRole('combobox', { name: 'Group By:' }).count()).toBe(0);
  });
});

describe('folder mode and the VTube Studio folder', () => {
  it('refuses a folder without models, then mounts a valid one and groups by folder', async () => {
    const page = await connected({}, { 'hotkeys-grouping-mode': 'folder' });
    await addModelsFolder(page, { '/tmp/empty/Sub/readme.txt': '', '/tmp/empty/root.vtube.json': '{}' });
    await page.getByText('Folder Grouping').waitFor();

    await mountThroughPicker(
      page,
      () => page.getByRole('button', { name: 'Select VTS Folder' }).first().click(),
      '/tmp/empty',
    );
    await page.getByText(NO_MODELS).waitFor();
    const calls = () =>
      page.evaluate(() => (window as any).__h.invocations.filter((i: any) => i.cmd === 'allow_directory_in_fs_scope'));
    expect(await calls()).toEqual([]);
    // The refused pick keeps no access.
    expect(await page.evaluate(() => (window as any).__h.fakeFs.granted())).toEqual([]);

    await page.evaluate((p) => (window as any).__h.fakeFs.answerDialog(p), MODELS_DIR);
    await page.getByRole('button', { name: 'Browse for Live2DModels Folder' }).click();
    await expect.poll(calls).toEqual([{ cmd: 'allow_directory_in_fs_scope', args: { directoryPath: MODELS_DIR } }]);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('vts-settings-storage')))!);
    expect(stored.version).toBe(0);
    expect(stored.state).toMatchObject({ folderPath: MODELS_DIR, hasPermission: true });
    expect(typeof stored.state.lastChecked).toBe('number');

    // The model file is loaded without any further action.
    await expect.poll(() => columnTitles(page)).toEqual([['Face', 'Uncategorized'], ['Moves']]);
    const uncategorized = page.locator('.hotkey-section', { hasText: 'Uncategorized' });
    expect(await uncategorized.locator('.hotkey-button').allTextContents()).toEqual([
      'SmileLeftControl + A',
      'CryLeftControl + A',
      'No folder keyLeftControl + A',
    ]);
    expect(await page.getByRole('button', { name: 'Old', exact: true }).count()).toBe(0);
    // Short labels once the page next reads the setting, about a second later.
    await page.evaluate(() => localStorage.setItem('vts_use_short_trigger_keys', 'true'));
    await expect.poll(() => page.getByRole('button', { name: 'Blush' }).textContent()).toBe('BlushL-Ctrl + A');
    // A click in folder mode fires the hotkey too.
    suite.vts.clearFrames();
    await page.getByRole('button', { name: 'Blush' }).click();
    await suite.vts.waitFor(() => requestsOf('HotkeyTriggerRequest').length === 1);
    expect(requestsOf('HotkeyTriggerRequest')[0]!.json.data).toEqual({ hotkeyID: 'hk-blush' });
  });

  it('the model icon follows the folder: green with the icon once mounted, amber and revoked once unmounted', async () => {
    const page = await connected();
    await addModelsFolder(page);
    const badge = page.getByTestId('vts-status-badge');
    expect(await badge.getAttribute('data-tone')).toBe('amber');
    await mountThroughPicker(page, () => page.getByRole('button', { name: 'Select VTS Folder' }).first().click());
    await expect.poll(() => badge.getAttribute('data-tone')).toBe('green');

    await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'All (5)' }).waitFor();
    // The icon reference with a backslash goes through the asset protocol.
    await expect
      .poll(() => page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text)))
      .toContain(
        'Converted to asset URL: asset://localhost/home/streamer/VTube%20Studio/Live2DModels/Aurora/textures/icon.png',
      );
    const filters = await dialog.locator('.model-info-filter-row button').allTextContents();
    expect(filters).toEqual(['All (5)', 'No Folder (2)', 'Face (1)', 'Moves (1)', 'Uncategorized (1)']);
    await dialog.getByRole('button', { name: 'Face (1)' }).click();
    await dialog.getByText('Hotkeys (1)').waitFor();
    // The dialog's buttons fire nothing.
    suite.vts.clearFrames();
    await dialog.getByRole('button', { name: 'Blush' }).click();
    await page.waitForTimeout(200);
    expect(requestsOf('HotkeyTriggerRequest')).toEqual([]);
    await page.keyboard.press('Escape');

    // Unmounting: through the folder permissions dialog of the settings menu.
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Manage Folder Permissions' }).click();
    await page.getByText('VTS Live2D folder connected').waitFor();
    await page.getByRole('button', { name: 'Unmount Folder' }).click();
    await page.getByRole('button', { name: 'Unmount Folder' }).last().click();
    await expect.poll(() => badge.getAttribute('data-tone')).toBe('amber');
    expect(
      await page.evaluate(() =>
        (window as any).__h.invocations
          .filter((i: any) => i.cmd === 'plugin:fs-scope|revoke_directory')
          .map((i: any) => i.args),
      ),
    ).toEqual([{ path: MODELS_DIR }]);
    expect(await page.evaluate(() => (window as any).__h.fakeFs.granted())).toEqual([]);
    expect(await page.getByTestId('model-icon-placeholder').count()).toBeGreaterThan(0);
  });
});
