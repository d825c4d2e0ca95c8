// How fast the client connects and sends, against the fake VTube Studio
// server on loopback, in Chromium:
// - connect: from the connection switch being clicked to the store saying
//   connected, authentication with a stored token included;
// - hotkey: from a triggerHotkey call in the page to the HotkeyTriggerRequest
//   frame arriving at the server (both sides read the same wall clock,
//   timeOrigin + now, at sub-millisecond resolution).
import { afterAll, beforeAll, it } from 'vitest';
import { openHarness, startHarness, type Harness } from '../e2e/fake-vts/browser';
import { FakeVtsServer } from '../e2e/fake-vts/server';

const CONNECT_RUNS = 30;
const HOTKEY_RUNS = 300;

let harness: Harness;
let vts: FakeVtsServer;

beforeAll(async () => {
  harness = await startHarness();
  vts = new FakeVtsServer();
  await vts.start();
});
afterAll(async () => {
  await vts?.stop();
  await harness?.close();
});

function summary(name: string, values: number[], target: number): void {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  console.log(
    `${name}: runs ${values.length}, median ${at(0.5).toFixed(3)} ms, p90 ${at(0.9).toFixed(3)} ms, ` +
      `min ${sorted[0]!.toFixed(3)} ms, max ${sorted[sorted.length - 1]!.toFixed(3)} ms (target: median under ${target} ms)`,
  );
}

it('connect and hotkey latency', async () => {
  const page = await openHarness(harness, {
    vts_port: String(vts.port),
    __harness_secrets: JSON.stringify({ vts_plugin_token: vts.opts.issuedToken }),
  });
  await page.reload();
  await page.waitForFunction(() => (window as any).__ready === true);

  await page.evaluate(() => {
    const w = window as any;
    w.__bench = { clickAt: 0, connectedAt: 0 };
    document.addEventListener(
      'pointerdown',
      (e) => {
        if ((e.target as Element).closest('[role="switch"]')) w.__bench.clickAt = performance.now();
      },
      true,
    );
    w.__h.useVtsConnectionStore.subscribe((s: any, p: any) => {
      if (s.isConnected && !p.isConnected) w.__bench.connectedAt = performance.now();
    });
  });

  const connectTimes: number[] = [];
  for (let run = 0; run < CONNECT_RUNS; run++) {
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
    const { clickAt, connectedAt } = await page.evaluate(() => (window as any).__bench);
    connectTimes.push(connectedAt - clickAt);

    if (run === CONNECT_RUNS - 1) break;
    await page.getByRole('switch', { name: 'Connected' }).click();
    await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
  }
  summary('connect (switch on -> isConnected)', connectTimes, 50);

  const hotkeyTimes: number[] = [];
  for (let run = 0; run < HOTKEY_RUNS; run++) {
    const before = vts.requests('HotkeyTriggerRequest').length;
    const sentAt: number = await page.evaluate(() => {
      const t = performance.timeOrigin + performance.now();
      (window as any).__h.vtsService.triggerHotkey('hk-wave');
      return t;
    });
    await vts.waitFor(() => vts.requests('HotkeyTriggerRequest').length > before, 2000);
    const frame = vts.frames.filter((f) => f.json?.messageType === 'HotkeyTriggerRequest')[before]!;
    hotkeyTimes.push(performance.timeOrigin + frame.at - sentAt);
  }
  summary('hotkey (triggerHotkey -> frame at server)', hotkeyTimes.slice(20), 2);
});
