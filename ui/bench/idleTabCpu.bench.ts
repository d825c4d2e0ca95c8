// The web process's CPU on an idle Effects tab against an idle Hotkeys tab,
// in the real window connected to the fake VTube Studio (no effect switched
// on, as VTube Studio usually starts). Two windows run side by side, each in
// a desktop of its own, so both tabs see the same machine; a second round
// swaps the tabs between the windows so that neither window's start decides.
import fs from 'node:fs';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, quietPeriod, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { FakeVtsServer } from '../e2e/fake-vts/server';
import { nativeSkipReason } from '../e2e/nativeSkip';
import { windowSteps } from '../e2e/windowDriver';
import { CLOCK_TICKS, cpuMs, processesOf } from './desktopProcesses';

const SETTLE_MS = Number(process.env.IDLE_BENCH_SETTLE_MS ?? 5000);
const MEASURE_MS = Number(process.env.IDLE_BENCH_MEASURE_MS ?? 20000);

interface Window {
  desktop: Desktop;
  home: Home;
  vts: FakeVtsServer;
  driver: Session;
}

const processCpu = (pids: number[]) => cpuMs(pids) / 1000;

describe.skipIf(nativeSkipReason('idle-tab-cpu') !== null)('idle tab CPU of the web process', () => {
  const windows: Window[] = [];

  beforeAll(async () => {
    for (let i = 0; i < 2; i++) {
      const desktop = await startDesktop();
      const home = makeHome('lumisk-idle-bench-');
      const vts = new FakeVtsServer();
      await vts.start();
      const driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
      windows.push({ desktop, home, vts, driver });
      await windowSteps(() => driver).connectTo(vts.port);
    }
  });

  afterAll(async () => {
    for (const w of windows) {
      await w.driver.close().catch(() => undefined);
      await w.vts.stop().catch(() => undefined);
      await w.desktop.stop().catch(() => undefined);
      w.home.remove();
    }
  });

  const showTab = async (w: Window, tab: string, landmark: string) => {
    const steps = windowSteps(() => w.driver);
    await steps.clickUntil(`//button[@role='tab' and normalize-space(.)='${tab}']`, landmark, `the ${tab} tab`);
  };

  it('prints both figures and their ratio', async () => {
    const figures: Record<string, number[]> = { Effects: [], Hotkeys: [] };
    const landmarks: Record<string, string> = {
      Effects: "//input[@type='search']",
      Hotkeys: "//button[@role='tab' and normalize-space(.)='Hotkeys' and @aria-selected='true']",
    };
    for (const round of [0, 1]) {
      const tabs = round === 0 ? ['Effects', 'Hotkeys'] : ['Hotkeys', 'Effects'];
      for (const [i, w] of windows.entries()) await showTab(w, tabs[i]!, landmarks[tabs[i]!]!);
      await quietPeriod(SETTLE_MS);
      const pids = await Promise.all(
        windows.map((w) =>
          waitUntil(
            () =>
              processesOf(w.driver.pid, 'WebKitWebProces').length > 0 && processesOf(w.driver.pid, 'WebKitWebProces'),
          ),
        ),
      );
      const before = pids.map(processCpu);
      const started = performance.now();
      await quietPeriod(MEASURE_MS);
      const seconds = (performance.now() - started) / 1000;
      pids.forEach((p, i) => figures[tabs[i]!]!.push((100 * (processCpu(p) - before[i]!)) / seconds));
    }
    const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const effects = mean(figures.Effects!);
    const hotkeys = mean(figures.Hotkeys!);
    console.log(
      [
        `idle tab CPU of the web process over ${MEASURE_MS / 1000} s, two rounds, windows swapped ` +
          `(load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):`,
        `  Effects: ${figures.Effects!.map((x) => x.toFixed(2)).join(' % and ')} % of a core, mean ${effects.toFixed(2)} %`,
        `  Hotkeys: ${figures.Hotkeys!.map((x) => x.toFixed(2)).join(' % and ')} % of a core, mean ${hotkeys.toFixed(2)} %`,
        `  ratio Effects / Hotkeys: ${(effects / hotkeys).toFixed(2)} (one clock tick is ${(100 / CLOCK_TICKS / (MEASURE_MS / 1000)).toFixed(2)} %)`,
      ].join('\n'),
    );
  });
});
