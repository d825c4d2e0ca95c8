// The Positions tab in Chromium against the fake VTube Studio server: the
// canvas's click, drag and wheel, a held arrow at the range's edge, the
// fields, undo, a reported rotation, the back end's position-preset action
// and the store following reports across a reconnection.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';

const suite = browserSuite({ strict: true });

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 10000 });

async function connect(page: Page): Promise<void> {
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${suite.vts.port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
}

async function shownTab(storage: Record<string, string> = {}): Promise<Page> {
  await suite.vts.start();
  const page = await suite.open(storage);
  await connect(page);
  await page.getByRole('tab', { name: 'Positions' }).click();
  // The first report (x 0.1) is on screen.
  await poll(() => page.getByRole('spinbutton', { name: 'X' }).inputValue()).toBe('0.10');
  return page;
}

const moves = () => suite.vts.requests('MoveModelRequest').map((m) => m.data);

async function canvasPoint(page: Page, fx: number, fy: number) {
  const box = (await page.getByTestId('position-canvas').boundingBox())!;
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

async function setField(page: Page, name: string, value: string) {
  const field = page.getByRole('spinbutton', { name });
  await field.fill(value);
  await field.press('Enter');
}

describe('the position canvas', () => {
  it('moves to a centre click with the fade time, follows a drag once per frame and sends nothing at release', async () => {
    const page = await shownTab();
    // The exact centre, which a mouse on whole pixels may miss.
    await page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="position-canvas"]')!;
      const r = canvas.getBoundingClientRect();
      const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, button: 0 };
      canvas.dispatchEvent(new PointerEvent('pointerdown', { ...at, buttons: 1 }));
      canvas.dispatchEvent(new PointerEvent('pointerup', at));
    });
    await suite.vts.waitFor(() => moves().length === 1);
    expect(moves()[0]).toEqual({ timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 0, positionY: 0 });

    const from = await canvasPoint(page, 0.5, 0.5);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    // Many pointer moves within few frames: at most one request per frame. They end on the
    // exact point of (1, 1), which the mouse's whole pixels could miss.
    await page.evaluate((a) => {
      const canvas = document.querySelector('[data-testid="position-canvas"]')!;
      const r = canvas.getBoundingClientRect();
      const b = { x: r.left + 0.75 * r.width, y: r.top + 0.25 * r.height };
      for (let i = 1; i <= 40; i++) {
        const x = a.x + ((b.x - a.x) * i) / 40;
        const y = a.y + ((b.y - a.y) * i) / 40;
        canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true, buttons: 1 }));
      }
    }, from);
    await suite.vts.waitFor(() => moves().at(-1)?.positionX === 1 && moves().at(-1)?.positionY === 1);
    const dragged = moves().slice(1);
    expect(dragged.length).toBeLessThan(40);
    for (const m of dragged) expect(m).toMatchObject({ timeInSeconds: 0, valuesAreRelativeToModel: false });
    const before = moves().length;
    await page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="position-canvas"]')!;
      const r = canvas.getBoundingClientRect();
      const at = { clientX: r.left + 0.75 * r.width, clientY: r.top + 0.25 * r.height, bubbles: true, button: 0 };
      canvas.dispatchEvent(new PointerEvent('pointerup', at));
    });
    // The mouse's own release comes after the drag has ended and must add nothing either.
    await page.mouse.up();
    await page.waitForTimeout(300);
    expect(moves().length).toBe(before);
  });

  it('turns 358 on to 1 with Ctrl and the wheel down, in 0.1 s', async () => {
    const page = await shownTab();
    await setField(page, 'Rotation', '358');
    await suite.vts.waitFor(() => moves().length === 1);
    expect(moves()[0]).toEqual({ timeInSeconds: 0.2, valuesAreRelativeToModel: false, rotation: 358 });
    const centre = await canvasPoint(page, 0.5, 0.5);
    await page.mouse.move(centre.x, centre.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    await suite.vts.waitFor(() => moves().length === 2);
    expect(moves()[1]).toEqual({ timeInSeconds: 0.1, valuesAreRelativeToModel: false, rotation: 1 });
    await poll(() => page.getByRole('spinbutton', { name: 'Rotation' }).inputValue()).toBe('1');
  });
});

describe('buttons, fields and undo', () => {
  it('keeps sending relative steps while "right" is held at the edge, where the field stays', async () => {
    const page = await shownTab();
    await setField(page, 'X', '2');
    await suite.vts.waitFor(() => moves().length === 1);
    await poll(() => page.getByRole('spinbutton', { name: 'X' }).inputValue()).toBe('2.00');
    const right = page.getByRole('button', { name: 'Right' });
    await right.hover();
    await page.mouse.down();
    // One step per display frame for as long as the button is held.
    await suite.vts.waitFor(() => moves().length >= 5);
    await page.mouse.up();
    const held = moves().slice(1);
    for (const m of held) expect(m).toEqual({ timeInSeconds: 0, valuesAreRelativeToModel: true, positionX: 0.01 });
    await page.waitForTimeout(200);
    const after = moves().length;
    await page.waitForTimeout(200);
    expect(moves().length).toBe(after);
    expect(await page.getByRole('spinbutton', { name: 'X' }).inputValue()).toBe('2.00');
  });

  it('undoes with the four fields in no time, and a cleared field sends 0', async () => {
    const page = await shownTab();
    await setField(page, 'Size', '25');
    await suite.vts.waitFor(() => moves().length === 1);
    await page.waitForTimeout(300);
    await page.getByRole('button', { name: 'Undo' }).click();
    await suite.vts.waitFor(() => moves().length === 2);
    expect(moves()[1]).toEqual({
      timeInSeconds: 0,
      valuesAreRelativeToModel: false,
      positionX: 0.1,
      positionY: -0.2,
      rotation: 4.5,
      size: -40,
    });
    await poll(() => page.getByRole('spinbutton', { name: 'Size' }).inputValue()).toBe('-40');
    expect(await page.getByRole('button', { name: 'Redo' }).isEnabled()).toBe(true);
    await setField(page, 'X', '');
    await suite.vts.waitFor(() => moves().length === 3);
    expect(moves()[2]).toEqual({ timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 0 });
  });

  it('shows a reported rotation of -30 as 330, and follows reports again after a reconnection', async () => {
    const page = await shownTab();
    const report = (rotation: number, positionX = 0.1) =>
      suite.vts.broadcast('ModelMovedEvent', {
        modelID: 'model-aurora-0001',
        modelName: 'Aurora',
        modelPosition: { positionX, positionY: -0.2, rotation, size: -40 },
      });
    // The tab asks VTube Studio for the position 50 ms after it is shown, and that answer
    // can land after a report: the report is sent again until it shows.
    await poll(async () => {
      report(-30);
      return [
        await page.getByRole('spinbutton', { name: 'Rotation' }).inputValue(),
        await page.getByTestId('rotation-dial').getAttribute('aria-valuenow'),
      ];
    }).toEqual(['330', '330']);

    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
    await connect(page);
    await page.getByRole('tab', { name: 'Positions' }).click();
    await poll(() => {
      report(12, -1.5);
      return page.getByRole('spinbutton', { name: 'X' }).inputValue();
    }).toBe('-1.50');
  });
});

describe('position presets', () => {
  const preset = {
    id: '1700000000000',
    name: 'Corner',
    isDefault: false,
    position: { positionX: 1.5, positionY: 1, rotation: 90, size: 10 },
  };
  const stored = {
    vts_model_control_store: JSON.stringify({ state: { fadeTime: 0.4, presetPositions: [preset] }, version: 0 }),
  };

  it('applies a known preset from the back end with the fade time, and warns about an unknown one', async () => {
    const page = await shownTab(stored);
    const request = (id: string) =>
      page.evaluate(
        (d) =>
          (window as any).__h.emitBackendEvent('vts_request', { type: 'trigger_vts_model_position_preset', data: d }),
        { preset_id: id },
      );
    await request('nope');
    await poll(async () => (await page.evaluate(() => (window as any).__h.logs)).map((l: any) => l.text)).toContain(
      '[VtsGraphIntegration] Position preset not found: nope',
    );
    await page.waitForTimeout(200);
    expect(moves()).toEqual([]);
    await request(preset.id);
    await suite.vts.waitFor(() => moves().length === 1);
    expect(moves()[0]).toEqual({ timeInSeconds: 0.4, valuesAreRelativeToModel: false, ...preset.position });
    await poll(() => page.getByRole('spinbutton', { name: 'X' }).inputValue()).toBe('1.50');
  });

  it('saves the shown position under a trimmed name and moves back to it from the sheet', async () => {
    const page = await shownTab();
    await page.getByRole('button', { name: 'Position Presets' }).click();
    const name = page.getByRole('textbox', { name: 'Enter preset name...' });
    await name.fill('   ');
    expect(await page.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await name.fill('  Home  ');
    await name.press('Enter');
    await poll(() => page.locator('.preset-name').allTextContents()).toEqual(['Home']);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('vts_model_control_store')!));
    expect(saved.state.presetPositions[0]).toMatchObject({
      name: 'Home',
      isDefault: false,
      position: { positionX: 0.1, positionY: -0.2, rotation: 4.5, size: -40 },
    });
    await page.getByRole('button', { name: 'Home' }).click();
    await suite.vts.waitFor(() => moves().length === 1);
    expect(moves()[0]).toEqual({
      timeInSeconds: 0.2,
      valuesAreRelativeToModel: false,
      positionX: 0.1,
      positionY: -0.2,
      rotation: 4.5,
      size: -40,
    });
  });
});
