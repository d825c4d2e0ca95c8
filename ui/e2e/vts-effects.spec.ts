// The VFX tab in Chromium against the fake VTube Studio server's 29 effects:
// the list request on showing, effect switches, disable-all, the cards that
// open by themselves, favourites, presets (the back end's action, import and
// export).
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';

const suite = browserSuite({ strict: true });

// A loaded machine draws the page slowly: every wait gets a loose limit.
const poll = <T>(fn: () => T | Promise<T>, opts: { timeout?: number } = {}) =>
  expect.poll(fn, { timeout: 10000, ...opts });

async function connected(storage: Record<string, string> = {}): Promise<Page> {
  const port = await suite.vts.start();
  const page = await suite.open(storage);
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
  return page;
}

async function showEffects(page: Page): Promise<void> {
  await page.getByRole('tab', { name: 'Effects' }).click();
  await poll(() => page.locator('[data-effect]').count(), { timeout: 10000 }).toBe(29);
}

const updates = () => suite.vts.requests('PostProcessingUpdateRequest').map((m) => m.data);
const openCards = (page: Page) => page.locator('[data-effect] [aria-expanded="true"]').count();
const logs = (page: Page): Promise<Array<{ level: string; text: string }>> =>
  page.evaluate(() => (window as any).__h.logs);

function backendRequest(page: Page, type: string, data: Record<string, unknown>) {
  return page.evaluate(([t, d]) => (window as any).__h.emitBackendEvent('vts_request', { type: t, data: d }), [
    type,
    data,
  ] as const);
}

describe('the effect list', () => {
  it('asks for the list on showing, and again on each showing', async () => {
    const page = await connected();
    expect(suite.vts.requests('PostProcessingListRequest')).toEqual([]);
    await showEffects(page);
    expect(suite.vts.requests('PostProcessingListRequest').map((m) => m.data)).toEqual([
      { fillPostProcessingPresetsArray: true, fillPostProcessingEffectsArray: true, effectIDFilter: [] },
    ]);
    await page.getByRole('tab', { name: 'Hotkeys' }).click();
    await page.getByRole('tab', { name: 'Effects' }).click();
    await suite.vts.waitFor(() => suite.vts.requests('PostProcessingListRequest').length === 2);
  });

  it('opens the cards of ten matches, none of eleven, and none for favourites', async () => {
    const page = await connected();
    await showEffects(page);
    expect(await openCards(page)).toBe(0);
    const search = page.getByRole('searchbox', { name: 'Search effects...' });
    await search.fill('color');
    await poll(() => page.locator('[data-effect]').count()).toBe(10);
    await poll(() => openCards(page)).toBe(10);
    await search.fill('blur');
    await poll(() => page.locator('[data-effect]').count()).toBe(11);
    await poll(() => openCards(page)).toBe(0);
    // The user opens one; favourites then close all.
    await page.locator('[data-effect="ZoomBlur"] [aria-expanded]').click();
    await page.locator('[data-effect="ZoomBlur"]').getByRole('button', { name: 'Add to favorites' }).click();
    expect(await openCards(page)).toBe(1);
    await page.getByRole('combobox', { name: 'Filter' }).click();
    await page.getByRole('option', { name: 'Favorites only (1)' }).click();
    await poll(() => page.locator('[data-effect]').count()).toBe(1);
    expect(await openCards(page)).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('vfx-favorites'))).toBe('["ZoomBlur"]');
    expect(await page.getByRole('combobox', { name: 'Filter' }).textContent()).toBe('Favorites');
  });

  it('switches an effect with its activation entry, and disables all', async () => {
    const page = await connected();
    await showEffects(page);
    const glitch = page.locator('[data-effect="Glitch"]').getByRole('switch', { name: 'Glitch' });
    await glitch.click();
    await suite.vts.waitFor(() => updates().length === 1);
    await poll(() => glitch.getAttribute('aria-checked')).toBe('true');
    // The refreshed list shows it on: the badge counts it.
    await suite.vts.waitFor(() => suite.vts.requests('PostProcessingListRequest').length === 2);
    await glitch.click();
    await suite.vts.waitFor(() => updates().length === 2);
    const expected = (value: string) => ({
      postProcessingOn: true,
      setPostProcessingPreset: false,
      setPostProcessingValues: true,
      presetToSet: '',
      postProcessingFadeTime: 0.1,
      setAllOtherValuesToDefault: false,
      usingRestrictedEffects: true,
      randomizeAll: false,
      randomizeAllChaosLevel: 0,
      postProcessingValues: [{ configID: 'Glitch_Strength', configValue: value }],
    });
    expect(updates()).toEqual([expected('100'), expected('0')]);

    await page.locator('[data-effect="Bloom"]').getByRole('switch', { name: 'Bloom' }).click();
    await suite.vts.waitFor(() => updates().length === 3);
    const disableAll = page.getByRole('button', { name: 'Disable All' });
    await poll(() => disableAll.isEnabled()).toBe(true);
    await disableAll.click();
    await suite.vts.waitFor(() => updates().length === 4);
    expect(updates()[3]).toMatchObject({
      postProcessingOn: true,
      setPostProcessingValues: true,
      setAllOtherValuesToDefault: true,
      postProcessingValues: [],
      postProcessingFadeTime: 0.3,
    });
    await poll(() => disableAll.isDisabled()).toBe(true);
    await poll(() => page.locator('[data-effect="Bloom"]').getByRole('switch').getAttribute('aria-checked')).toBe(
      'false',
    );
  });
});

describe('effect presets', () => {
  const preset = {
    id: '1700000000000',
    name: 'Glow',
    isDefault: false,
    data: {
      ConfigLists: [
        { ID: 'post_processing', Configs: { 'post_processing-strength': '1' } },
        { ID: 'bloom', Configs: { 'bloom-strength': '0.8', 'bloom-amount': '70' } },
      ],
    },
  };
  const stored = { vts_vfx_store: JSON.stringify({ state: { presets: [preset] }, version: 0 }) };

  it('fails the back end action before the tab was shown, and applies it after', async () => {
    const page = await connected(stored);
    await backendRequest(page, 'trigger_vts_effects_preset', { preset_id: preset.id });
    await poll(async () => (await logs(page)).map((l) => l.text)).toContain(
      `[VtsGraphIntegration] ❌ Failed to apply VTS effects preset: ${preset.id}`,
    );
    expect((await logs(page)).map((l) => l.text)).toContain(
      '[VFXStore] Cannot apply preset - connection, data, or effects not available',
    );
    expect(updates()).toEqual([]);

    await showEffects(page);
    await backendRequest(page, 'trigger_vts_effects_preset', { preset_id: preset.id });
    await suite.vts.waitFor(() => updates().length === 1);
    expect(updates()[0]).toMatchObject({
      postProcessingOn: true,
      setPostProcessingValues: true,
      postProcessingValues: [
        { configID: 'Bloom_Strength', configValue: '0.8' },
        { configID: 'Bloom_Amount', configValue: '70' },
      ],
      postProcessingFadeTime: 0.5,
      setAllOtherValuesToDefault: true,
      usingRestrictedEffects: false,
    });
    // The refreshed list shows Bloom on.
    await poll(() => page.locator('[data-effect="Bloom"]').getByRole('switch').getAttribute('aria-checked')).toBe(
      'true',
    );
  });

  it('imports only .effects.json files with a ConfigLists list, and exports with the extra fields', async () => {
    const page = await connected();
    await showEffects(page);
    await page.getByRole('button', { name: 'Effect Presets' }).click();
    const file = (name: string, body: unknown) => ({
      name,
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(body)),
    });
    const content = {
      Version: 2,
      Note: { by: 'me' },
      ConfigLists: [{ ID: 'bloom', Configs: { 'bloom-amount': '10' } }],
    };
    await page
      .getByTestId('vfx-import-input')
      .setInputFiles([
        file('Glow.EFFECTS.JSON', content),
        file('broken.effects.json', { ConfigLists: 'no' }),
        file('notes.json', content),
        file('.effects.json', content),
      ]);
    await poll(() => page.locator('.preset-name').allTextContents()).toEqual(['Glow', '']);
    const lines = (await logs(page)).map((l) => l.text);
    expect(lines).toContain('1 files were skipped (only .effects.json files are allowed)');
    expect(lines).toContain('Import complete: 2 successful, 1 failed');

    await page.getByRole('button', { name: 'Edit presets' }).click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export ', exact: true }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('vfx-preset.effects.json');
    const text = readFileSync((await download.path())!, 'utf8');
    expect(JSON.parse(text)).toEqual(content);
    expect(text).toBe(JSON.stringify(content, null, 2));
  });
});
