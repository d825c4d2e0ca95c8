// The window over a long session: the page connected to the fake VTube
// Studio, every source injecting its parameters through the page, and a
// graph whose manual trigger fires a VTube Studio hotkey action ten times a
// second, each relayed through the page (the request out, the answer and
// the triggered event back, the event forwarded to the graph, the
// expression states asked for). Prints the private memory (private clean +
// private dirty) of the program and of its web process at the start and
// every interval, then each one's growth after the warm-up.
//   SOAK_MINUTES (30), SOAK_INTERVAL_MINUTES (5), SOAK_WARMUP_MINUTES (5),
//   SOAK_HOTKEYS_PER_SECOND (10; 0 for none)
// To find what grows: SOAK_SOURCES=0 leaves the sources off, and
// SOAK_PAGE_PATCH (a function's source) runs in the page before the hotkeys
// start, e.g. to stub out one step of the relay.
import fs from 'node:fs';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, quietPeriod, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { FakeVtsServer } from '../e2e/fake-vts/server';
import { nativeSkipReason } from '../e2e/nativeSkip';
import { windowSteps } from '../e2e/windowDriver';
import { processesOf } from './desktopProcesses';

const MINUTES = Number(process.env.SOAK_MINUTES ?? 30);
const INTERVAL_MINUTES = Number(process.env.SOAK_INTERVAL_MINUTES ?? 5);
const WARMUP_MINUTES = Number(process.env.SOAK_WARMUP_MINUTES ?? 5);
const HOTKEYS_PER_SECOND = Number(process.env.SOAK_HOTKEYS_PER_SECOND ?? 10);

const SOURCES = [
  'start_audio_monitoring_with_vts',
  'start_hardware_monitoring_with_vts',
  'start_time_monitoring_with_vts',
  'start_gamepad_monitoring_with_vts',
];

function privateMib(pid: number): number {
  let kib = 0;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
    if (line.startsWith('Private_Clean:') || line.startsWith('Private_Dirty:')) kib += Number(line.split(/\s+/)[1]);
  }
  return kib / 1024;
}

const graph = {
  instances: [
    {
      id: 'soak',
      name: 'Soak',
      last_modified: 1700000000000,
      is_active: true,
      nodes: [
        { id: 'm', type: 'manual-trigger', data: {}, position: { x: 0, y: 0 } },
        { id: 'h', type: 'vts-hotkey-action', data: { actionHotkeyId: 'hk-wave' }, position: { x: 0, y: 0 } },
      ],
      edges: [{ id: 'e', source: 'm', target: 'h' }],
    },
  ],
};

describe.skipIf(nativeSkipReason('window-soak') !== null)('the window over a long session', () => {
  let desktop: Desktop;
  let home: Home;
  let vts: FakeVtsServer;
  let driver: Session;

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-soak-');
    vts = new FakeVtsServer();
    await vts.start();
    driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
    await windowSteps(() => driver).connectTo(vts.port);
  });

  afterAll(async () => {
    await driver?.close().catch(() => undefined);
    await vts?.stop().catch(() => undefined);
    await desktop?.stop().catch(() => undefined);
    home?.remove();
  });

  const ok = async (cmd: string, args?: Record<string, unknown>) => {
    const answer = await driver.invoke(cmd, args);
    if (!('ok' in answer)) throw new Error(`${cmd} failed: ${JSON.stringify(answer)}`);
  };

  it(
    'prints the private memory of both processes',
    async () => {
      const [ui] = await waitUntil(
        () => processesOf(driver.pid, 'lumisk').length > 0 && processesOf(driver.pid, 'lumisk'),
      );
      const web = await waitUntil(
        () => processesOf(driver.pid, 'WebKitWebProces').length > 0 && processesOf(driver.pid, 'WebKitWebProces'),
      );
      for (const source of process.env.SOAK_SOURCES === '0' ? [] : SOURCES) {
        // A source this machine cannot run (no sound server) is named and left out.
        const answer = await driver.invoke(source);
        if (!('ok' in answer)) console.log(`${source}: ${JSON.stringify(answer.err)}`);
      }
      await ok('activate_graph');
      await ok('update_multi_instance_graph', { multiGraph: graph });
      if (process.env.SOAK_PAGE_PATCH) await driver.execute(process.env.SOAK_PAGE_PATCH);
      // The trigger runs in the page, so the driver's own calls add nothing per hotkey.
      if (HOTKEYS_PER_SECOND > 0)
        await driver.execute(
          `function (ms) {
        window.__soak = setInterval(() => {
          window.__LUMISK_IPC__.invoke('trigger_graph_node_in_instance', { instanceId: 'soak', nodeId: 'm' }).catch(() => undefined);
        }, ms);
      }`,
          1000 / HOTKEYS_PER_SECOND,
        );

      const counts = { hotkeys: 0, injections: 0, events: 0 };
      const count = () => {
        for (const frame of vts.frames) {
          const type = frame.json?.messageType;
          if (type === 'HotkeyTriggerRequest') counts.hotkeys++;
          else if (type === 'InjectParameterDataRequest') counts.injections++;
        }
        vts.clearFrames();
      };
      // Both processes swing by tens of megabytes as WebKit's compositor
      // takes and gives back its buffers: each row also has the lowest and
      // highest reading (every 10 s) since the row before, and the growth is
      // given for the lowest too, the floor a leak would raise.
      const readings = () => ({
        ui: privateMib(ui!),
        web: web.reduce((sum, pid) => sum + privateMib(pid), 0),
      });
      type Span = { low: number; high: number };
      const span = (): { ui: Span; web: Span } => ({
        ui: { low: Infinity, high: -Infinity },
        web: { low: Infinity, high: -Infinity },
      });
      let current = span();
      const note = (r: { ui: number; web: number }) => {
        for (const key of ['ui', 'web'] as const) {
          current[key].low = Math.min(current[key].low, r[key]);
          current[key].high = Math.max(current[key].high, r[key]);
        }
      };
      const rows: Array<{
        minute: number;
        ui: number;
        web: number;
        spans: { ui: Span; web: Span };
        hotkeys: number;
        injections: number;
      }> = [];
      const sample = (minute: number) => {
        count();
        const r = readings();
        note(r);
        rows.push({ minute, ...r, spans: current, hotkeys: counts.hotkeys, injections: counts.injections });
        current = span();
        console.log(
          `  ${String(minute).padStart(3)} min  UI ${r.ui.toFixed(1).padStart(7)} MiB  web ${r.web
            .toFixed(1)
            .padStart(7)} MiB  hotkeys relayed ${counts.hotkeys}  injections ${counts.injections}`,
        );
      };
      // A run whose page relays nothing would print a flat table that means nothing.
      if (HOTKEYS_PER_SECOND > 0) {
        await waitUntil(
          () => {
            count();
            return counts.hotkeys > 0;
          },
          60000,
          'the first hotkey relayed through the page',
        );
      }
      const started = performance.now();
      sample(0);
      for (let minute = INTERVAL_MINUTES; minute <= MINUTES; minute += INTERVAL_MINUTES) {
        const due = started + minute * 60000;
        while (performance.now() < due) {
          await quietPeriod(Math.min(10000, due - performance.now()));
          count();
          note(readings());
        }
        sample(minute);
      }
      await driver.execute('function () { clearInterval(window.__soak); }');

      const base = rows.find((r) => r.minute >= WARMUP_MINUTES) ?? rows[0]!;
      const last = rows.at(-1)!;
      const range = (x: Span) => `${x.low.toFixed(1)}–${x.high.toFixed(1)}`;
      const lines = [
        `window soak, ${MINUTES} min, ${HOTKEYS_PER_SECOND} graph hotkey actions a second relayed through the page ` +
          `(load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):`,
        '| minute | UI process (MiB) | UI lowest–highest since | web process (MiB) | web lowest–highest since | hotkeys relayed | injections |',
        '|---:|---:|---:|---:|---:|---:|---:|',
        ...rows.map(
          (r) =>
            `| ${r.minute} | ${r.ui.toFixed(1)} | ${range(r.spans.ui)} | ${r.web.toFixed(1)} | ${range(r.spans.web)} | ` +
            `${r.hotkeys} | ${r.injections} |`,
        ),
        `growth from minute ${base.minute} to ${last.minute}: UI ${(last.ui - base.ui).toFixed(1)} MiB, ` +
          `web ${(last.web - base.web).toFixed(1)} MiB; of the lowest readings: UI ` +
          `${(last.spans.ui.low - base.spans.ui.low).toFixed(1)} MiB, web ` +
          `${(last.spans.web.low - base.spans.web.low).toFixed(1)} MiB (target: each at most 20 MiB)`,
      ];
      console.log(lines.join('\n'));
    },
    (MINUTES + 10) * 60000,
  );
});
