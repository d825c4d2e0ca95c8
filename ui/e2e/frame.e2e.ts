import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { projectVersion } from '../projectVersion';
import { launchChromium, type LaunchedBrowser } from './browser';
import { fakeCalls, installFakeNative, type FakeNativeOptions } from './fakeNative';
import { serveDist, type StaticServer } from './staticServer';

let server: StaticServer;
let browser: LaunchedBrowser;

beforeAll(async () => {
  server = await serveDist();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Opened {
  page: Page;
  console: string[];
  violations: () => Promise<string[]>;
}

/** A fresh page; `storage` is written before the page's scripts run. */
async function open(
  options: FakeNativeOptions & { storage?: Record<string, string>; colorScheme?: 'light' | 'dark' } = {},
): Promise<Opened> {
  const page = await browser.context.newPage();
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  await installFakeNative(page, options);
  await page.addInitScript((storage: Record<string, string>) => {
    if (sessionStorage.getItem('__seeded')) return;
    localStorage.clear();
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
    const violations: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = violations;
    document.addEventListener('securitypolicyviolation', (e) =>
      violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  }, options.storage ?? {});
  await page.emulateMedia({ colorScheme: options.colorScheme ?? 'light' });
  await page.goto(server.url);
  await page.getByRole('tab').first().waitFor();
  return {
    page,
    console: lines,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
  };
}

const tabLabels = (page: Page) => page.getByRole('tab').allTextContents();
const storageItem = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function chooseInSelect(page: Page, selectName: string, option: string) {
  await page.getByRole('combobox', { name: selectName }).click();
  await page.getByRole('option', { name: option }).click();
}

describe('the page frame in Chromium', () => {
  it('starts from empty storage in English with the footer and records the start settings', async () => {
    const {
      page,
      console: lines,
      violations,
    } = await open({ replies: { 'plugin:window|set_always_on_top': { ok: null } } });
    expect(await tabLabels(page)).toEqual(['Hotkeys', 'Positions', 'Effects']);
    await expect.poll(() => page.getByText('@2026 Orvadel').isVisible()).toBe(true);
    expect(await page.getByText(`Version: ${projectVersion()}`).isVisible()).toBe(true);
    await expect.poll(() => storageItem(page, 'vts_language')).toBe('en');
    expect(await storageItem(page, 'vts_always_on_top')).toBe('false');
    expect(await storageItem(page, 'vts_window_opacity')).toBe('1');
    await expect.poll(() => lines.includes('[Lifecycle] App initialization complete')).toBe(true);
    expect(lines.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    expect(await violations()).toEqual([]);
    expect(await page.getByRole('tabpanel').count()).toBe(1);
    await page.close();
  });

  it('survives a back end that knows no command yet', async () => {
    const { page, console: lines } = await open();
    await expect.poll(() => lines.some((l) => l.startsWith('Failed to set always on top:'))).toBe(true);
    expect(lines.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    expect(await tabLabels(page)).toEqual(['Hotkeys', 'Positions', 'Effects']);
    await page.close();
  });

  it('switches every label to Japanese at once and keeps the choice across a restart', async () => {
    const { page } = await open({ replies: { 'plugin:window|set_always_on_top': { ok: null } } });
    await page.getByRole('button', { name: 'Settings' }).click();
    await chooseInSelect(page, 'Language', '日本語');
    // The Japanese texts are a chunk of their own, loaded on this first use.
    await expect.poll(() => tabLabels(page)).toEqual(['ホットキー', '位置', 'エフェクト']);
    expect(
      await page.getByRole('dialog', { name: '設定' }).getByText('Folder Permissions', { exact: true }).isVisible(),
    ).toBe(true);
    expect(await storageItem(page, 'vts_language')).toBe('ja');
    await page.reload();
    await page.getByRole('tab').first().waitFor();
    expect(await tabLabels(page)).toEqual(['ホットキー', '位置', 'エフェクト']);
    await page.close();
  });

  it('works the settings from the keyboard: Tab reaches the language select and the arrow keys choose', async () => {
    const { page } = await open({ replies: { 'plugin:window|set_always_on_top': { ok: null } } });
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    await page.getByRole('button', { name: 'Settings' }).focus();
    await page.keyboard.press('Enter');
    const language = page.getByRole('combobox', { name: 'Language' });
    for (let i = 0; i < 5 && !(await language.evaluate((el) => el === document.activeElement)); i++) {
      await page.keyboard.press('Tab');
    }
    await expect.poll(() => language.evaluate((el) => el === document.activeElement)).toBe(true);
    const focused = (name: string) =>
      page.getByRole('option', { name }).evaluate((el) => el === document.activeElement);
    await page.keyboard.press('ArrowDown');
    // The list opens on the chosen language; each arrow moves one language on.
    await expect.poll(() => focused('English')).toBe(true);
    for (const next of ['Español', '简体中文', '繁體中文', '日本語']) {
      await page.keyboard.press('ArrowDown');
      await expect.poll(() => focused(next), { message: `focus on ${next}` }).toBe(true);
    }
    await page.keyboard.press('Enter');
    await expect.poll(() => tabLabels(page)).toEqual(['ホットキー', '位置', 'エフェクト']);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('ja');
    expect(await storageItem(page, 'vts_language')).toBe('ja');
    expect(await page.getByRole('dialog', { name: '設定' }).isVisible()).toBe(true);
    await page.close();
  });

  it('shows English for an unknown stored language and leaves it stored', async () => {
    const { page } = await open({ storage: { vts_language: 'fr' } });
    expect(await tabLabels(page)).toEqual(['Hotkeys', 'Positions', 'Effects']);
    await page.waitForTimeout(200);
    expect(await storageItem(page, 'vts_language')).toBe('fr');
    await page.close();
  });

  it('reads a stored opacity of 0.1 as 100% and moving the slider to its left end stores 0.2', async () => {
    const { page } = await open({ storage: { vts_window_opacity: '0.1' } });
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await page.getByTestId('opacity-value').textContent()).toBe('100%');
    await page.getByRole('slider', { name: 'Window Opacity' }).focus();
    await page.keyboard.press('Home');
    expect(await page.getByTestId('opacity-value').textContent()).toBe('20%');
    expect(await storageItem(page, 'vts_window_opacity')).toBe('0.2');
    const rootOpacity = await page.evaluate(() =>
      getComputedStyle(document.getElementById('root')!).getPropertyValue('--window-opacity').trim(),
    );
    expect(rootOpacity).toBe('0.2');
    await page.close();
  });

  it('sends the always-on-top switch to the window facility', async () => {
    const { page } = await open({ replies: { 'plugin:window|set_always_on_top': { ok: null } } });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('switch', { name: 'Always on Top' }).click();
    await expect
      .poll(async () =>
        (await fakeCalls(page)).filter((c) => c.cmd === 'plugin:window|set_always_on_top').map((c) => c.args),
      )
      .toEqual([{ value: false }, { value: false }, { value: true }]);
    expect(await storageItem(page, 'vts_always_on_top')).toBe('true');
    await page.close();
  });

  it('ignores a theme record of another version and writes version 0 after a change', async () => {
    const foreign = JSON.stringify({
      state: { theme: 'dark', actualTheme: 'dark', themeHC: { h: 10, c: 0.1 } },
      version: 1,
    });
    const { page } = await open({ storage: { vts_theme: foreign } });
    const rootClass = () => page.evaluate(() => document.documentElement.className);
    expect(await rootClass()).toBe('light');
    const theme50 = await page.evaluate(() => document.documentElement.style.getPropertyValue('--theme-50'));
    expect(theme50).toMatch(/^oklch\(0\.97 0\.0144\d* 343\)$/);
    expect(await storageItem(page, 'vts_theme')).toBe(foreign);

    await page.getByRole('button', { name: 'Settings' }).click();
    await chooseInSelect(page, 'Theme', 'Dark');
    expect(await rootClass()).toBe('dark');
    expect(JSON.parse((await storageItem(page, 'vts_theme'))!)).toEqual({
      state: { theme: 'dark', actualTheme: 'dark', themeHC: { h: 343, c: 0.241 } },
      version: 0,
    });
    await page.close();
  });

  it('follows an emulated dark scheme in system mode, and not in light mode', async () => {
    const { page } = await open({ colorScheme: 'dark' });
    const rootClass = () => page.evaluate(() => document.documentElement.className);
    expect(await rootClass()).toBe('dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(rootClass).toBe('light');
    await page.getByRole('button', { name: 'Settings' }).click();
    await chooseInSelect(page, 'Theme', 'Light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(100);
    expect(await rootClass()).toBe('light');
    await page.close();
  });

  it('applies a colour picked on the wheel as the accent palette', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByTestId('theme-color-swatch').click();
    const wheel = page.getByRole('slider', { name: 'Color' });
    const box = (await wheel.boundingBox())!;
    // Near the right rim the wheel is an almost pure red: a hue in the high
    // thirties (pure red gives 40) and a chroma at the limit.
    await page.mouse.click(box.x + box.width - 3, box.y + box.height / 2);
    await expect
      .poll(() => page.evaluate(() => document.documentElement.style.getPropertyValue('--theme-500')))
      .toMatch(/^oklch\(0\.656 0\.37 [\d.]+\)$/);
    const stored = JSON.parse((await storageItem(page, 'vts_theme'))!);
    expect(stored.state.themeHC.c).toBe(0.37);
    expect(stored.state.themeHC.h).toBeGreaterThan(32);
    expect(stored.state.themeHC.h).toBeLessThanOrEqual(40.1);
    await page.close();
  });

  it('keeps the settings menu open when About is chosen and falls back to an alert', async () => {
    const { page, console: lines } = await open();
    const dialogs: string[] = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'About Lumisk' }).click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toMatch(/^Please visit: https:\/\/.+\/plugin\/lumisk$/);
    expect(lines.some((l) => l.startsWith('Failed to open Lumisk website:'))).toBe(true);
    expect(await page.getByRole('dialog', { name: 'Settings' }).isVisible()).toBe(true);
    await page.close();
  });

  it('opens only the selected tab panel and opens on Hotkeys again after a reload', async () => {
    const { page } = await open();
    await page.getByRole('tab', { name: 'Effects' }).click();
    await expect.poll(() => page.getByRole('tabpanel', { name: 'Effects' }).count()).toBe(1);
    expect(await page.getByRole('tabpanel').count()).toBe(1);
    // Nothing is connected here, and a disconnected Effects tab renders nothing.
    expect(await page.getByRole('tabpanel').innerHTML()).toBe('');
    await page.reload();
    await page.getByRole('tab').first().waitFor();
    expect(await page.getByRole('tab', { name: 'Hotkeys' }).getAttribute('aria-selected')).toBe('true');
    await page.close();
  });
});
