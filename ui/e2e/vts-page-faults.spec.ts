// The page as a streamer meets it, in Chromium against the fake VTube Studio:
// an idle effects tab that settles, lists inside dialogs that take the
// pointer, the preset sheet's button in the window's corner, typed effect
// values that reach VTube Studio as typed, the model dialog's size and the
// tabs that stay empty while disconnected.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it, onTestFinished } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { defaultEffects } from './fake-vts/effects';
import { FakeVtsServer, type FakeVtsOptions } from './fake-vts/server';

const suite = browserSuite(null);

const poll = <T>(fn: () => T | Promise<T>, opts: { timeout?: number } = {}) =>
  expect.poll(fn, { timeout: 15000, ...opts });

const MODEL = 'model-aurora-0001';
const MODELS_DIR = '/home/streamer/Live2DModels';
const FOLDER_GRANTED = {
  'vts-settings-storage': JSON.stringify({
    state: { folderPath: MODELS_DIR, hasPermission: true, lastChecked: 1 },
    version: 0,
  }),
};
const modelHotkey = (name: string, Folder: string, Trigger1 = '', Trigger2 = '') => ({
  HotkeyID: `hk-${name}`,
  Name: name,
  Action: 'ToggleExpression',
  File: '',
  Folder,
  IsActive: true,
  Triggers: { Trigger1, Trigger2, Trigger3: '', ScreenButton: -1 },
});
const MODEL_FILE = JSON.stringify({
  Name: 'Aurora',
  ModelID: MODEL,
  Hotkeys: [
    modelHotkey('Smile', 'Face', 'N1'),
    modelHotkey('Tears', 'Face', 'N2'),
    modelHotkey('Wave', 'Body', 'LeftShift', 'RightMouseButton'),
    modelHotkey('Spin', 'Body'),
  ],
});

/**
 * A page whose React commits are counted: a stand-in for the developer tools'
 * hook, which React tells of every commit. Closed with the test.
 */
async function openCounting(): Promise<Page> {
  const context = await suite.harness.browser.newContext();
  onTestFinished(() => context.close());
  await context.addInitScript(() => {
    const w = window as any;
    w.__commits = 0;
    w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
      supportsFiber: true,
      isDisabled: false,
      renderers: new Map(),
      inject(renderer: unknown) {
        this.renderers.set(1, renderer);
        return 1;
      },
      onCommitFiberRoot() {
        w.__commits++;
      },
      onCommitFiberUnmount() {},
      onPostCommitFiberRoot() {},
      checkDCE() {},
    };
  });
  const page = await context.newPage();
  await page.goto(suite.harness.baseUrl);
  await page.waitForFunction(() => (window as any).__ready === true, null, { timeout: 30000 });
  return page;
}

async function connect(page: Page, options: FakeVtsOptions = {}): Promise<void> {
  suite.vts = new FakeVtsServer(options);
  const port = await suite.vts.start();
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
}

async function showEffects(page: Page): Promise<void> {
  await page.getByRole('tab', { name: 'Effects' }).click();
  await poll(() => page.locator('[data-effect]').count()).toBe(29);
}

async function withModelFile(page: Page, file = MODEL_FILE): Promise<void> {
  await page.evaluate(
    async ({ dir, file }) => {
      const h = (window as any).__h;
      h.fakeFs.add({ [`${dir}/Aurora/Aurora.vtube.json`]: file });
      await h.invoke('allow_directory_in_fs_scope', { directoryPath: dir });
    },
    { dir: MODELS_DIR, file },
  );
}

describe('the effects tab', () => {
  it('settles with no effect on: a bounded number of renders over two seconds', async () => {
    const page = await openCounting();
    await connect(page);
    await showEffects(page);
    // What showing the list sets off (cards, counts, the stored states) has
    // ended by then; nothing on an idle effects tab ticks.
    await page.waitForTimeout(500);
    const before = await page.evaluate(() => (window as any).__commits as number);
    await page.waitForTimeout(2000);
    const after = await page.evaluate(() => (window as any).__commits as number);
    // A record seeded with nothing, again and again, committed several times a second here.
    expect(after - before).toBeLessThanOrEqual(3);
  });

  // Every list reply waits, so the field's own text is what stands between keystrokes.
  const effects = defaultEffects();
  for (const id of ['ColorBleed', 'ColorShift']) {
    effects.find((e) => e.enumID === id)!.configEntries.find((c) => c.activationConfig)!.floatValue = 1;
  }
  it.each([
    { effect: 'ColorBleed', search: 'Color bleed', field: 'Steps', config: 'ColorBleed_Steps', typed: '78' },
    { effect: 'ColorShift', search: 'Color shift', field: 'RRGGBBAA', config: 'ColorShift_Tint', typed: 'FF0000F8' },
  ])('sends $config as typed and shows it while the list lags', async ({ effect, search, field, config, typed }) => {
    const page = await suite.open();
    await connect(page, { effects, answerDelayMs: { PostProcessingListResponse: 1500 } });
    await showEffects(page);
    await page.getByRole('searchbox', { name: 'Search effects...' }).fill(search);
    const card = page.locator(`[data-effect="${effect}"]`);
    // The colour's text field, not its picker, which has the same label.
    const input = field === 'RRGGBBAA' ? card.getByPlaceholder(field) : card.getByLabel(field, { exact: true });
    await input.waitFor();
    await input.click();
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type(typed, { delay: 80 });
    const sent = () =>
      suite.vts
        .requests('PostProcessingUpdateRequest')
        .flatMap((m) => m.data.postProcessingValues)
        .filter((v: any) => v.configID === config)
        .map((v: any) => v.configValue as string);
    await poll(sent).toContain(typed);
    // One update per keystroke, each the whole text so far.
    expect(sent()).toEqual([...typed].map((_, i) => typed.slice(0, i + 1)));
    expect(await input.inputValue()).toBe(typed);
    // Leaving the field keeps the text, and the list, once caught up, shows the same.
    await page.keyboard.press('Tab');
    await poll(() =>
      page.evaluate((id) => {
        const entries = (window as any).__h.vtsService.postProcessingData.effects.flatMap((e: any) => e.configEntries);
        const entry = entries.find((c: any) => c.enumID === id);
        return String(entry.type === 'Int' ? entry.intValue : entry.colorValue);
      }, config),
    ).toBe(typed);
    expect(await input.inputValue()).toBe(typed);
  });
});

describe('lists inside the print dialog', () => {
  it('opens each select above the dialog and takes the choice by pointer', async () => {
    const page = await suite.open({
      ...FOLDER_GRANTED,
      'vts-preview-themes': JSON.stringify([
        {
          name: 'Night',
          backgroundColor: '#101020',
          primaryColor: '#e0e0ff',
          secondaryColor: '#a0a0c0',
          triggerColor: '#80ffa0',
          isDefault: false,
        },
      ]),
    });
    await withModelFile(page);
    await connect(page);
    await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
    await page.getByRole('button', { name: 'Print Hotkeys' }).click();
    await page.getByText('Layout Settings').waitFor();
    const dialog = page.getByRole('dialog').last();
    for (const { select, option, shows } of [
      { select: 'By', option: 'Type', shows: 'Type' },
      { select: 'Columns', option: '3', shows: '3' },
      { select: 'Font', option: 'L', shows: 'L' },
      { select: 'Icon size', option: 'S', shows: 'S' },
      { select: 'Theme', option: 'Night', shows: 'Night' },
    ]) {
      const trigger = dialog.getByRole('combobox', { name: select, exact: true });
      // A pointer click lands on what is on top: a list under the overlay never gets it.
      await trigger.click({ timeout: 10000 });
      await page.getByRole('option', { name: option, exact: true }).click({ timeout: 10000 });
      await poll(() => trigger.textContent()).toBe(shows);
      await poll(() => page.getByRole('listbox').count()).toBe(0);
    }
    expect(await dialog.getByRole('textbox', { name: 'Background Color', exact: true }).inputValue()).toBe('#101020');
  });
});

describe('the preset sheet button', () => {
  it.each([
    [800, 600],
    [1280, 720],
  ])('sits 24 px from the lower right corner of a %i x %i window', async (width, height) => {
    const page = await suite.open();
    await page.setViewportSize({ width, height });
    await connect(page);
    for (const [tab, button] of [
      ['Positions', 'Position Presets'],
      ['Effects', 'Effect Presets'],
    ]) {
      await page.getByRole('tab', { name: tab }).click();
      const box = () => page.getByRole('button', { name: button, exact: true }).boundingBox();
      await poll(async () => {
        const b = await box();
        return b && [Math.round(b.x + b.width), Math.round(b.y + b.height), Math.round(b.width)];
      }).toEqual([width - 24, height - 24, 56]);
      // Scrolled to the end, the page's last controls lie clear of it (the
      // footer holds the room): in one column the last effect's switch is at the right.
      if (tab === 'Effects') {
        await page.getByRole('combobox', { name: 'Cols' }).click();
        await page.getByRole('option', { name: '1', exact: true }).click();
      }
      await page.locator('.main-page').evaluate((e) => e.scrollTo(0, e.scrollHeight));
      const covered = await page.evaluate((name) => {
        const floating = [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name)!;
        const f = floating.getBoundingClientRect();
        return [...document.querySelectorAll('.main-page button, .main-page input, .main-page [role="switch"]')]
          .filter((e) => e !== floating && !floating.contains(e))
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.left < f.right && r.right > f.left && r.top < f.bottom && r.bottom > f.top;
          })
          .map((e) => e.getAttribute('aria-label') ?? e.textContent);
      }, button);
      expect(covered).toEqual([]);
      await page.getByRole('button', { name: button, exact: true }).click();
      await page.getByRole('dialog', { name: button }).waitFor();
      await page.keyboard.press('Escape');
      await poll(() => page.getByRole('dialog').count()).toBe(0);
    }
  });
});

describe('the model information dialog', () => {
  it.each([
    [800, 600],
    [1200, 800],
  ])('takes about nine tenths of a %i x %i window and shows each hotkey name whole', async (width, height) => {
    const page = await suite.open(FOLDER_GRANTED);
    await page.setViewportSize({ width, height });
    await withModelFile(page);
    await connect(page);
    await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Smile' }).waitFor();
    const box = (await dialog.boundingBox())!;
    expect(box.width / width).toBeCloseTo(0.9, 1);
    expect(box.height / height).toBeCloseTo(0.9, 1);
    const clipped = await dialog
      .locator('.hotkey-name, .hotkey-trigger-chip')
      .evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    expect(clipped).toEqual([]);
  });
});

/** The hue (HSL, degrees) of a colour given as the sRGB bytes a canvas paints it with. */
function hueOf([r, g, b]: number[]): number {
  const max = Math.max(r!, g!, b!);
  const d = max - Math.min(r!, g!, b!);
  expect(d, `rgb(${r}, ${g}, ${b}) has a hue`).toBeGreaterThan(2);
  const h = max === r ? ((g! - b!) / d) % 6 : max === g ? (b! - r!) / d + 2 : (r! - g!) / d + 4;
  return (h * 60 + 360) % 360;
}

describe("the folder dialog's notices", () => {
  // Screenshots for a look by eye land here; set LUMISK_SHOTS to keep them elsewhere.
  const shots = process.env.LUMISK_SHOTS ?? tmpdir();
  it.each(['light', 'dark'])('are green for the current folder and red for an error: %s', async (theme) => {
    mkdirSync(shots, { recursive: true });
    const page = await suite.open({
      ...FOLDER_GRANTED,
      vts_theme: JSON.stringify({ state: { theme }, version: 0 }),
    });
    await poll(() => page.evaluate(() => document.documentElement.className)).toContain(theme);
    // Whatever form the computed value takes (a mix in a polar space stays in it), a canvas paints it in sRGB.
    const background = (selector: string) =>
      page.locator(selector).evaluate((e) => {
        const context = document.createElement('canvas').getContext('2d')!;
        context.fillStyle = getComputedStyle(e).backgroundColor;
        context.fillRect(0, 0, 1, 1);
        return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Manage Folder Permissions' }).click();
    await page.getByRole('button', { name: 'Unmount Folder' }).click();
    const success = page.locator('.notice-success');
    await success.waitFor();
    const green = hueOf(await background('.notice-success'));
    expect(green).toBeGreaterThan(90);
    expect(green).toBeLessThan(170);
    await page
      .getByRole('dialog')
      .last()
      .screenshot({ path: join(shots, `notice-success-${theme}.png`) });

    // Unmounted, a folder without models is refused with the error notice.
    await page.getByRole('button', { name: 'Unmount Folder' }).last().click();
    await page.evaluate(() => (window as any).__h.fakeFs.add({ '/tmp/empty/readme.txt': '' }));
    await page.evaluate(() => (window as any).__h.fakeFs.answerDialog('/tmp/empty'));
    await page.getByRole('button', { name: 'Select Folder' }).click();
    await page.getByLabel('I Agree & Continue').check();
    await page.getByRole('button', { name: 'Browse for Live2DModels Folder' }).click();
    await page.locator('.notice-error').waitFor();
    const red = hueOf(await background('.notice-error'));
    expect(red < 30 || red > 345, `hue ${red}`).toBe(true);
    await page
      .getByRole('dialog')
      .last()
      .screenshot({ path: join(shots, `notice-error-${theme}.png`) });
  });
});

describe('effect cards in a small window', () => {
  it.each([
    { language: 'en', filter: 'Filter effects' },
    { language: 'es', filter: 'Filtrar efectos' },
  ])(
    'keep a restricted title readable at 800 x 600 and fields of one height: $language',
    async ({ language, filter }) => {
      const page = await suite.open({ vts_language: language });
      await page.setViewportSize({ width: 800, height: 600 });
      await connect(page);
      await page.getByRole('tab').nth(2).click();
      await poll(() => page.locator('[data-effect]').count()).toBe(29);
      // Three columns in 800 px: the restricted badge goes under the title rather than squeeze it.
      await page.getByRole('combobox', { name: filter, exact: true }).waitFor();
      await page.getByRole('searchbox').fill('Glitch');
      const title = page.locator('[data-effect="Glitch"] .effect-card-title');
      await poll(async () => (await title.boundingBox())?.width ?? 0).toBeGreaterThanOrEqual(60);
      expect((await title.boundingBox())!.height).toBeLessThan(40);
      // Int and String fields are as high as the tint's text field.
      const heights: Record<string, number> = {};
      for (const [search, effect, field] of [
        ['Color bleed', 'ColorBleed', 'Steps'],
        ['Backdrop', 'Backdrop', 'Caption'],
        ['Backdrop', 'Backdrop', 'RRGGBBAA'],
      ] as const) {
        await page.getByRole('searchbox').fill(search);
        const card = page.locator(`[data-effect="${effect}"]`);
        const input = field === 'RRGGBBAA' ? card.getByPlaceholder(field) : card.getByLabel(field, { exact: true });
        await input.waitFor();
        heights[field] = Math.round((await input.boundingBox())!.height);
      }
      expect(new Set(Object.values(heights)), JSON.stringify(heights)).toEqual(new Set([32]));
    },
  );
});

describe('hotkey buttons with long names', () => {
  const LONG = 'A hotkey with a name far too long for any button of the dialog';
  const file = JSON.stringify({
    Name: 'Aurora',
    ModelID: MODEL,
    Hotkeys: [
      modelHotkey(LONG, 'Face', 'LeftShift', 'RightMouseButton'),
      modelHotkey('Wave', 'Body', 'LeftShift', 'RightMouseButton'),
    ],
  });
  it.each([
    [800, 600],
    [1920, 1080],
  ])('keep the key chip whole and cut the name at %i x %i', async (width, height) => {
    const page = await suite.open(FOLDER_GRANTED);
    await page.setViewportSize({ width, height });
    await withModelFile(page, file);
    await connect(page);
    await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
    const dialog = page.getByRole('dialog');
    const button = dialog.locator('.hotkey-button', { hasText: 'Wave' });
    await button.waitFor();
    const chips = await dialog.locator('.hotkey-button').evaluateAll((buttons) =>
      buttons.map((b) => {
        const chip = b.querySelector('.hotkey-trigger-chip')!;
        const [c, r] = [chip.getBoundingClientRect(), b.getBoundingClientRect()];
        return {
          text: chip.textContent,
          whole: chip.scrollWidth <= chip.clientWidth && c.left >= r.left && c.right <= r.right,
          title: b.getAttribute('title'),
          nameCut: b.querySelector('.hotkey-name')!.scrollWidth > b.querySelector('.hotkey-name')!.clientWidth,
        };
      }),
    );
    expect(chips).toEqual([
      {
        text: 'LeftShift + RightMouseButton',
        whole: true,
        title: `${LONG} (LeftShift + RightMouseButton)`,
        nameCut: true,
      },
      {
        text: 'LeftShift + RightMouseButton',
        whole: true,
        title: 'Wave (LeftShift + RightMouseButton)',
        nameCut: false,
      },
    ]);
  });
});

describe('while disconnected', () => {
  it.each(['Positions', 'Effects'])('the %s tab shows nothing', async (tab) => {
    const page = await suite.open();
    await page.getByRole('tab', { name: tab }).click();
    await poll(() => page.getByRole('tab', { name: tab }).getAttribute('aria-selected')).toBe('true');
    expect(await page.getByRole('tabpanel').evaluate((p) => p.childElementCount)).toBe(0);
  });
});

describe('small behaviours', () => {
  it('restarts the countdown and its bar when VTube Studio starts the playing animation again', async () => {
    const page = await suite.open();
    await connect(page, {
      hotkeys: {
        [MODEL]: [
          {
            name: 'Jump',
            type: 'TriggerAnimation',
            file: 'jump.motion3.json',
            hotkeyID: 'hk-jump',
            keyCombination: [],
          },
        ],
      },
    });
    const start = () =>
      suite.vts.broadcast('ModelAnimationEvent', {
        animationEventType: 'Start',
        animationEventTime: 0,
        animationEventData: '',
        animationName: 'jump.motion3.json',
        animationLength: 6,
        isIdleAnimation: false,
        modelID: MODEL,
        modelName: 'Aurora',
        isLive2DItem: false,
      });
    const button = page.getByRole('button', { name: 'Jump' });
    await button.waitFor();
    await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().modelId !== '');
    const seconds = async () => Number.parseFloat((await button.getByTestId('hotkey-countdown').textContent()) ?? '');
    start();
    await button.getByTestId('hotkey-countdown').waitFor();
    await poll(seconds).toBeLessThanOrEqual(4.5);
    const bar = await button.locator('.hotkey-progress').elementHandle();
    start();
    // Back near the full six seconds, on a bar drawn anew from its start.
    await poll(seconds).toBeGreaterThan(5);
    expect(await bar!.evaluate((e) => e.isConnected)).toBe(false);
    await button.locator('.hotkey-progress').waitFor();
  });

  it('keeps the shown position at the limit while a hold runs there', async () => {
    const page = await suite.open();
    await connect(page);
    await page.getByRole('tab', { name: 'Positions' }).click();
    const x = page.getByRole('spinbutton', { name: 'X', exact: true });
    await x.fill('2');
    await x.press('Enter');
    await poll(() => x.inputValue()).toBe('2.00');
    const right = page.getByRole('button', { name: 'Right', exact: true });
    await right.hover();
    await page.mouse.down();
    // VTube Studio reports each relative step sent; past half a second of the
    // hold those reports must still not replace the running value.
    const seen = new Set<string>();
    const until = Date.now() + 1500;
    while (Date.now() < until) seen.add(await x.inputValue());
    await page.mouse.up();
    expect([...seen]).toEqual(['2.00']);
    expect(
      suite.vts.requests('MoveModelRequest').filter((m) => m.data.valuesAreRelativeToModel).length,
    ).toBeGreaterThan(0);
  });
});
