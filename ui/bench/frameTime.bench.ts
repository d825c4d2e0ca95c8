// Frame times of the real window under Xvfb (software rendering, no GPU) on
// the Hotkeys tab, idle and while its page scrolls, connected to the fake
// VTube Studio with a long hotkey list. Two looks alternate in the same
// window: the page as built, and the page with the backdrop blurs it used to
// draw on every card and on the tab list put back, so both see the same
// machine. Beside the intervals between animation frames it prints the CPU
// that the web process and the window's own process spent per frame: with
// software rendering the drawing is theirs.
import fs from 'node:fs';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { FakeVtsServer } from '../e2e/fake-vts/server';
import { nativeSkipReason } from '../e2e/nativeSkip';
import { windowSteps } from '../e2e/windowDriver';
import { cpuMs, processesOf } from './desktopProcesses';

const MEASURE_MS = Number(process.env.FRAME_BENCH_MEASURE_MS ?? 4000);
const ROUNDS = Number(process.env.FRAME_BENCH_ROUNDS ?? 2);
// Pixels the page moves per frame while scrolling, back and forth.
const SCROLL_STEP = 12;
const MODEL = 'model-aurora-0001';

const HOTKEYS = Array.from({ length: 160 }, (_, i) => ({
  name: `Hotkey ${i + 1}`,
  type: ['TriggerAnimation', 'ToggleExpression', 'ChangeIdleAnimation', 'MoveModel'][i % 4],
  description: `Hotkey ${i + 1}`,
  file: '',
  hotkeyID: `hk-${i}`,
  keyCombination: [],
  onScreenButtonID: -1,
}));

const BLURRED_LOOK = `.card, .tabs-list { -webkit-backdrop-filter: blur(12px); backdrop-filter: blur(12px); }`;

interface Figures {
  frames: number;
  median: number;
  p90: number;
  // CPU milliseconds per frame of the web process and of the window's process.
  webCpu: number;
  windowCpu: number;
}

// Runs in the page: the intervals between animation frames for `ms`,
// scrolling the main page by `step` pixels each frame when `step` > 0.
const MEASURE = `function (ms, step, done) {
  const page = document.querySelector('.main-page');
  const intervals = [];
  let last = null;
  let direction = 1;
  const end = performance.now() + ms;
  const frame = (now) => {
    if (last !== null) intervals.push(now - last);
    last = now;
    if (step > 0 && page) {
      const max = page.scrollHeight - page.clientHeight;
      if (page.scrollTop + step * direction > max || page.scrollTop + step * direction < 0) direction = -direction;
      page.scrollTop += step * direction;
    }
    if (now < end) requestAnimationFrame(frame);
    else done(intervals);
  };
  requestAnimationFrame(frame);
}`;

function figures(intervals: number[], webCpu: number, windowCpu: number): Figures {
  const sorted = [...intervals].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  const frames = intervals.length;
  return { frames, median: at(0.5), p90: at(0.9), webCpu: webCpu / frames, windowCpu: windowCpu / frames };
}

describe.skipIf(nativeSkipReason('frame-time') !== null)('frame time of the Hotkeys tab', () => {
  let desktop: Desktop;
  let home: Home;
  let vts: FakeVtsServer;
  let driver: Session;

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-frame-bench-');
    vts = new FakeVtsServer({ hotkeys: { [MODEL]: HOTKEYS } });
    await vts.start();
    driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
    await windowSteps(() => driver).connectTo(vts.port);
    await waitUntil(
      () => driver.execute('function () { return document.querySelectorAll("[data-hotkey-id]").length >= 160; }'),
      60000,
      'the hotkey buttons',
    );
  });

  afterAll(async () => {
    await driver?.close().catch(() => undefined);
    await vts?.stop().catch(() => undefined);
    await desktop?.stop().catch(() => undefined);
    home?.remove();
  });

  const setLook = (blurred: boolean) =>
    driver.execute(
      `function (blurred, css) {
        let style = document.getElementById('bench-look');
        if (!style) {
          style = document.createElement('style');
          style.id = 'bench-look';
          document.head.appendChild(style);
        }
        style.textContent = blurred ? css : '';
        document.querySelector('.main-page').scrollTop = 0;
        const card = getComputedStyle(document.querySelector('.card'));
        return card.backdropFilter || card.webkitBackdropFilter || 'none';
      }`,
      blurred,
      BLURRED_LOOK,
    );

  const measure = async (step: number): Promise<Figures> => {
    const web = processesOf(driver.pid, 'WebKitWebProces');
    const window = processesOf(driver.pid, 'lumisk');
    const before = [cpuMs(web), cpuMs(window)];
    const intervals = (await driver.executeAsync(MEASURE, MEASURE_MS, step)) as number[];
    return figures(intervals, cpuMs(web) - before[0]!, cpuMs(window) - before[1]!);
  };

  it('prints idle and scrolling frame times for both looks', async () => {
    const rows: Record<string, Figures[]> = {};
    const note = (name: string, f: Figures) => (rows[name] ??= []).push(f);
    for (let round = 0; round < ROUNDS; round++) {
      // Each round starts with the other look.
      const looks = round % 2 === 0 ? [false, true] : [true, false];
      for (const blurred of looks) {
        const applied = await setLook(blurred);
        if ((applied !== 'none') !== blurred) throw new Error(`the card's backdrop filter is ${applied}`);
        await measure(0);
        const look = blurred ? 'with the card blurs' : 'as built';
        note(`idle, ${look}`, await measure(0));
        note(`scrolling, ${look}`, await measure(SCROLL_STEP));
      }
    }
    const ms = (x: number) => `${x.toFixed(1)} ms`;
    const lines = Object.entries(rows).map(
      ([name, runs]) =>
        `  ${name.padEnd(30)} ` +
        runs
          .map(
            (f) =>
              `median ${ms(f.median)}, 90th ${ms(f.p90)} (${f.frames} frames), ` +
              `CPU per frame: web ${ms(f.webCpu)}, window ${ms(f.windowCpu)}`,
          )
          .join('; '),
    );
    console.log(
      [
        `frame intervals of the Hotkeys tab (${HOTKEYS.length} hotkeys) over ${MEASURE_MS / 1000} s each, ` +
          `${ROUNDS} rounds (load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):`,
        ...lines,
      ].join('\n'),
    );
  });
});
