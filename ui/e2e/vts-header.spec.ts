// The header in Chromium: connection switch, connection menu, error banner and
// model selector, against the fake VTube Studio server.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { FakeVtsServer } from './fake-vts/server';

const suite = browserSuite();

const INVALID = 'Invalid input. Please enter an IP address, hostname, or WebSocket URL';

const open = (storage: Record<string, string> = {}): Promise<Page> => suite.open(storage);

const socketConnects = (page: Page): Promise<string[]> =>
  page.evaluate(() =>
    (window as any).__h.invocations
      .filter((i: any) => i.cmd === 'plugin:websocket|connect')
      .map((i: any) => i.args.url),
  );

const waitConnected = (page: Page) =>
  page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected, null, {
    timeout: 10000,
  });

async function useCustomAddress(page: Page, address: string) {
  await page.getByRole('button', { name: /^(Port|IP): / }).click();
  const custom = page.getByRole('switch', { name: 'Use custom URL' });
  if ((await custom.getAttribute('aria-checked')) !== 'true') await custom.click();
  await page.getByLabel('IP Address or Hostname').fill(address);
}

async function connectOnPort(page: Page, port: number) {
  await page.getByRole('button', { name: /^Port: / }).click();
  await page.getByLabel('Port Number').fill(String(port));
  await page.keyboard.press('Escape');
  await page.getByRole('switch', { name: 'Disconnected' }).click();
  await waitConnected(page);
  await expect.poll(() => page.locator('.vts-model-selector').getByRole('combobox').isDisabled()).toBe(false);
}

async function chooseModel(page: Page, label: string, nth = 0) {
  await page.locator('.vts-model-selector').getByRole('combobox').click();
  await page.getByRole('option', { name: label }).nth(nth).click();
}

describe('connection menu and switch', () => {
  it('starts with port 8001 and the loopback host and mirrors edits at once', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Port: 8001' }).click();
    await page.getByText('Default is 8001. Will connect to ws://localhost:8001').waitFor();
    await page.getByLabel('Port Number').fill('8002');
    await page.getByText('Default is 8001. Will connect to ws://localhost:8002').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vts_port'))).toBe('8002');
    await page.getByRole('switch', { name: 'Use custom URL' }).click();
    expect(await page.getByLabel('IP Address or Hostname').inputValue()).toBe('localhost:8001');
    expect(await page.evaluate(() => localStorage.getItem('vts_use_custom_url'))).toBe('true');
    await page.getByLabel('IP Address or Hostname').fill('10.1.2.3:8001');
    expect(await page.evaluate(() => localStorage.getItem('vts_url'))).toBe('ws://10.1.2.3:8001');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'IP: 10.1.2.3:8001' }).waitFor();
  });

  it.each([
    { name: 'a scheme', address: 'ws://x', red: true },
    { name: 'a path', address: 'a/b', red: true },
    { name: 'nothing', address: '', red: false },
  ])('refuses a custom address with $name at connect', async ({ address, red }) => {
    const page = await open();
    await useCustomAddress(page, address);
    const field = page.getByLabel('IP Address or Hostname');
    expect(await field.getAttribute('aria-invalid')).toBe(String(red));
    const menuMessage = page.getByText('Invalid input. Please enter an IP address or hostname (with optional port)');
    expect(await menuMessage.count()).toBe(red ? 1 : 0);
    await page.keyboard.press('Escape');
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    const banner = page.getByRole('alert');
    await banner.waitFor();
    expect(await banner.textContent()).toBe(`Connection Failed${INVALID}`);
    expect(await socketConnects(page)).toEqual([]);
  });

  it('connects to a custom address typed with blanks around it', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await useCustomAddress(page, ` 127.0.0.1:${port} `);
    await page.keyboard.press('Escape');
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    await waitConnected(page);
    expect(await socketConnects(page)).toEqual([`ws://127.0.0.1:${port}`]);
    expect(await page.evaluate(() => localStorage.getItem('vts_url'))).toBe(`ws:// 127.0.0.1:${port} `);
    // Fields are locked while connected.
    await page.getByRole('button', { name: /^IP: / }).click();
    expect(await page.getByLabel('IP Address or Hostname').isDisabled()).toBe(true);
    expect(await page.getByRole('switch', { name: 'Use custom URL' }).isDisabled()).toBe(true);
  });

  it('takes the address saved with the token over the stored field', async () => {
    const page = await open({
      'plugin_config.json': JSON.stringify({ vts_url: 'ws://10.9.8.7:8100', port: '8100' }),
      vts_url: 'ws://192.168.0.2:8001',
      vts_use_custom_url: 'true',
    });
    await page.getByRole('button', { name: 'IP: 10.9.8.7:8100' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vts_url'))).toBe('ws://10.9.8.7:8100');
  });
});

describe('model selector', () => {
  it('is disabled and says so while disconnected', async () => {
    const page = await open();
    const select = page.locator('.vts-model-selector').getByRole('combobox');
    expect(await select.isDisabled()).toBe(true);
    expect(await select.textContent()).toBe('Connect to select model');
  });

  it('is disabled with an empty model list', async () => {
    suite.vts = new FakeVtsServer({ models: [] });
    const port = await suite.vts.start();
    const page = await open();
    await page.getByRole('button', { name: /^Port: / }).click();
    await page.getByLabel('Port Number').fill(String(port));
    await page.keyboard.press('Escape');
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    await waitConnected(page);
    await suite.vts.waitFor(() => suite.vts.requests('AvailableModelsRequest').length > 0);
    await page.waitForTimeout(200);
    expect(await page.locator('.vts-model-selector').getByRole('combobox').isDisabled()).toBe(true);
    expect(await page.locator('.vts-model-selector').getByRole('combobox').textContent()).toBe('Choose a model...');
  });

  it('loads the first model of a name, then rests for 2 s', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await connectOnPort(page, port);
    // Taken before the choice, so the cooldown surely started after it: a
    // check answered within 2 s of this time falls inside the cooldown, and
    // the cooldown cannot end before 2 s have passed since it, however
    // loaded the machine is.
    const before = Date.now();
    await chooseModel(page, 'Basil');
    await suite.vts.waitFor(() => suite.vts.requests('ModelLoadRequest').length === 1);
    const load = suite.vts.requests('ModelLoadRequest')[0];
    expect(load.requestID).toMatch(/^ModelLoad_\d+$/);
    expect(load.data).toEqual({ modelID: 'model-basil-0002' });

    // The loaded event ends the loading state; the cooldown keeps the selector shut.
    await expect.poll(() => page.locator('.vts-model-selector').getByRole('combobox').textContent()).toBe('Basil');
    await page
      .locator('.vts-model-selector')
      .getByRole('combobox')
      .click({ force: true, timeout: 1000 })
      .catch(() => undefined);
    const opened = await page.getByRole('option').count();
    if (Date.now() - before < 1990) expect(opened).toBe(0);
    const shut = await page.locator('.vts-model-selector').getByRole('combobox').isDisabled();
    if (Date.now() - before < 1990) expect(shut).toBe(true);
    await expect
      .poll(() => page.locator('.vts-model-selector').getByRole('combobox').isDisabled(), { timeout: 6000 })
      .toBe(false);
    expect(Date.now() - before).toBeGreaterThanOrEqual(1950);
    expect(suite.vts.requests('ModelLoadRequest')).toHaveLength(1);

    // Choosing the loaded model reports an empty name and loads nothing.
    await chooseModel(page, 'Basil');
    await page.waitForTimeout(200);
    expect(suite.vts.requests('ModelLoadRequest')).toHaveLength(1);
    await chooseModel(page, 'Aurora');
    await suite.vts.waitFor(() => suite.vts.requests('ModelLoadRequest').length === 2);
    expect(suite.vts.requests('ModelLoadRequest')[1].data).toEqual({ modelID: 'model-aurora-0001' });
  });

  it.each([
    { name: 'a null entry', entries: [null, { modelName: 'Hiyori', modelID: 'm1' }] },
    {
      name: 'entries without a text name',
      entries: [
        7,
        'Aurora',
        [],
        {},
        { modelID: 'x' },
        { modelName: 5, modelID: 'y' },
        { modelName: 'Hiyori', modelID: 'm1' },
      ],
    },
  ])('lists only named models and keeps the page after $name', async ({ entries }) => {
    suite.vts = new FakeVtsServer({ strict: true });
    const port = await suite.vts.start();
    const page = await open();
    await connectOnPort(page, port);
    suite.vts.broadcast('AvailableModelsResponse', { numberOfModels: entries.length, availableModels: entries });
    await page.locator('.vts-model-selector').getByRole('combobox').click();
    await expect.poll(() => page.getByRole('option').allTextContents()).toEqual(['Hiyori']);
    await page.getByRole('option', { name: 'Hiyori' }).click();
    await suite.vts.waitFor(() => suite.vts.requests('ModelLoadRequest').length === 1);
    expect(suite.vts.requests('ModelLoadRequest')[0].data).toEqual({ modelID: 'm1' });
    // The header and the tabs are still there.
    expect(await page.getByRole('switch', { name: 'Connected' }).count()).toBe(1);
    expect(await page.getByRole('tab').allTextContents()).toEqual(['Hotkeys', 'Positions', 'Effects']);
  });

  it('filters the models by a fuzzy match of the typed text', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await connectOnPort(page, port);
    await page.locator('.vts-model-selector').getByRole('combobox').click();
    const search = page.getByPlaceholder('Search models...');
    expect(await search.evaluate((el) => el === document.activeElement)).toBe(true);
    await search.fill('arr');
    await expect.poll(() => page.getByRole('option').allTextContents()).toEqual(['Aurora']);
    await search.fill('zzz');
    await page.getByText('No models found').waitFor();
  });

  it('ends the loading state by the loaded event after a reconnection', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await connectOnPort(page, port);
    await page.getByRole('switch', { name: 'Connected' }).click();
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    await waitConnected(page);
    await expect.poll(() => page.locator('.vts-model-selector').getByRole('combobox').isDisabled()).toBe(false);
    await chooseModel(page, 'Basil');
    await page.getByText('Loading Model...').waitFor();
    // Before the 10-s load time-out, and not by it.
    await page.getByLabel('Loading').waitFor({ state: 'detached', timeout: 8000 });
    const timedOut = await page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text));
    expect(timedOut).not.toContain('Model loading timeout - clearing loading state');
    const listeners = await page.evaluate(() => (window as any).__h.vtsService.getListenerCounts());
    expect(listeners).toMatchObject({ modelLoadFailed: 1 });
  });

  it('ends the loading state when VTube Studio refuses the model', async () => {
    suite.vts = new FakeVtsServer({
      models: [
        { modelName: 'Aurora', modelID: 'a' },
        { modelName: 'Gone', modelID: 'deleted' },
      ],
    });
    const port = await suite.vts.start();
    const page = await open();
    await connectOnPort(page, port);
    suite.vts.opts.models = [suite.vts.opts.models[0]!];
    await chooseModel(page, 'Gone');
    // Before the 10-s load time-out, and not by it.
    await page.getByLabel('Loading').waitFor({ state: 'detached', timeout: 8000 });
    const texts = await page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text));
    expect(texts).toContain('Model load failed: No model with this ID found.');
    expect(texts).not.toContain('Model loading timeout - clearing loading state');
  });
});
