// The window over a long session: the page connected to the fake VTube
// Studio, every source injecting its parameters through the page, and a
// graph whose manual trigger fires a VTube Studio hotkey action ten times a
// second, each relayed through the page (the request out, the answer and
// the triggered event back, the event forwarded to the graph, the
// expression states asked for). Prints the private memory (private clean +
// private dirty) of the program and of its web process at the start and
// every interval, beside it the private dirty memory alone, then each
// one's growth after the warm-up.
//
// The growth that counts is the private dirty memory's. Private clean pages
// are almost all the libraries' code (WebKit's, JavaScriptCore's, GTK's):
// they count as private only while no other process on the machine maps
// the same pages, so another WebKit window or test starting anywhere moves
// tens of MiB from private to shared and back (UI about 6, web about 30),
// and they are never a leak: the kernel can drop and reread them. A leak
// dirties memory.
//   SOAK_MINUTES (30), SOAK_INTERVAL_MINUTES (5), SOAK_WARMUP_MINUTES (5),
//   SOAK_HOTKEYS_PER_SECOND (10; 0 for none)
// To find what grows: SOAK_SOURCES=0 leaves the sources off, and
// SOAK_PAGE_PATCH (a function's source) runs in the page before the hotkeys
// start, e.g. to stub out one step of the relay. To see where a swing is,
// SOAK_SMAPS_DIFF=MIB prints the mappings that changed most whenever a
// process's private memory moved by more than that between two readings.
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

// A process's private memory and its private dirty memory alone (MiB).
function privateMib(pid: number): { all: number; dirty: number } {
  let clean = 0;
  let dirty = 0;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
    if (line.startsWith('Private_Clean:')) clean += Number(line.split(/\s+/)[1]);
    if (line.startsWith('Private_Dirty:')) dirty += Number(line.split(/\s+/)[1]);
  }
  return { all: (clean + dirty) / 1024, dirty: dirty / 1024 };
}

// The private memory of a process by what holds it, from /proc/PID/smaps:
// `anon`, the heaps and every anonymous mapping (where a leak grows);
// `buffers`, what the process shares with another or a device by a file
// descriptor: memfd and POSIX or System V shared memory (WebKit's IPC and
// the compositor's backing stores) and DRM buffers; `files`, mapped files.
type Parts = { anon: number; buffers: number; files: number };
const PART_KEYS = ['anon', 'buffers', 'files'] as const;

function partOf(name: string): keyof Parts {
  if (name === '' || name.startsWith('[')) return 'anon';
  if (
    name.startsWith('/memfd:') ||
    name.startsWith('/dev/shm/') ||
    name.startsWith('/SYSV') ||
    name.startsWith('/dev/dri/') ||
    name.startsWith('/dmabuf')
  )
    return 'buffers';
  return 'files';
}

// Each mapping's private memory (KiB) by its address range and name, to
// split a reading by what holds it and to name the mappings a swing is in
// (SOAK_SMAPS_DIFF).
type Mapping = { name: string; perms: string; sizeKib: number; privateKib: number };

function privateMappings(pid: number): Map<string, Mapping> {
  const mappings = new Map<string, Mapping>();
  let current: Mapping | null = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    // A mapping's header: address range, permissions, offset, device, inode, name.
    const header = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (header) {
      const sizeKib = (parseInt(header[2]!, 16) - parseInt(header[1]!, 16)) / 1024;
      current = { name: header[4]!, perms: header[3]!, sizeKib, privateKib: 0 };
      // Keyed by where it starts: an anonymous mapping that grows or shrinks
      // at its end stays one entry.
      mappings.set(`${header[1]} ${header[4]}`, current);
    } else if (current && (line.startsWith('Private_Clean:') || line.startsWith('Private_Dirty:'))) {
      current.privateKib += Number(line.split(/\s+/)[1]);
    }
  }
  return mappings;
}

// The mappings whose private memory changed most between two readings.
function mappingChanges(before: Map<string, Mapping>, after: Map<string, Mapping>, count: number): string[] {
  const changes: Array<{ key: string; mapping: Mapping; delta: number }> = [];
  for (const [key, mapping] of after) {
    changes.push({ key, mapping, delta: mapping.privateKib - (before.get(key)?.privateKib ?? 0) });
  }
  for (const [key, mapping] of before) {
    if (!after.has(key)) changes.push({ key: `${key} (gone)`, mapping, delta: -mapping.privateKib });
  }
  return changes
    .sort((a, b) => Math.abs(b.delta) - Math.abs(a.delta))
    .slice(0, count)
    .filter((c) => c.delta !== 0)
    .map(
      (c) =>
        `      ${c.delta > 0 ? '+' : ''}${(c.delta / 1024).toFixed(1)} MiB in ${c.key || '(anonymous)'} ` +
        `${c.mapping.perms}, ${(c.mapping.sizeKib / 1024).toFixed(1)} MiB mapped, ` +
        `${(c.mapping.privateKib / 1024).toFixed(1)} MiB private (${partOf(c.mapping.name)})`,
    );
}

function privateParts(pid: number): Parts {
  const parts: Parts = { anon: 0, buffers: 0, files: 0 };
  for (const mapping of privateMappings(pid).values()) parts[partOf(mapping.name)] += mapping.privateKib / 1024;
  return parts;
}

function addParts(a: Parts, b: Parts): Parts {
  return { anon: a.anon + b.anon, buffers: a.buffers + b.buffers, files: a.files + b.files };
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
      // Both processes' private memory swings by tens of megabytes as other
      // processes map the same libraries or stop, and a little as WebKit
      // takes and gives back its buffers: each row also has the lowest and
      // highest reading (every 10 s) since the row before, and the growth is
      // given for the lowest too, the floor a leak would raise. Each reading
      // is split by what holds the memory (privateParts).
      const readings = () => {
        const uiMib = privateMib(ui!);
        const webMib = web.map(privateMib);
        return {
          ui: uiMib.all,
          web: webMib.reduce((sum, m) => sum + m.all, 0),
          uiDirty: uiMib.dirty,
          webDirty: webMib.reduce((sum, m) => sum + m.dirty, 0),
          uiParts: privateParts(ui!),
          webParts: web.map(privateParts).reduce(addParts),
        };
      };
      type Reading = ReturnType<typeof readings>;
      type Span = { low: number; high: number };
      const SPAN_KEYS = ['ui', 'web', 'uiDirty', 'webDirty'] as const;
      type Spans = Record<(typeof SPAN_KEYS)[number], Span>;
      const span = (): Spans =>
        Object.fromEntries(SPAN_KEYS.map((key) => [key, { low: Infinity, high: -Infinity }])) as Spans;
      const SMAPS_DIFF_MIB = Number(process.env.SOAK_SMAPS_DIFF ?? 0);
      const lastMaps = new Map<number, { total: number; maps: Map<string, Mapping> }>();
      const diffMaps = () => {
        if (SMAPS_DIFF_MIB <= 0) return;
        for (const pid of [ui!, ...web]) {
          const maps = privateMappings(pid);
          const total = [...maps.values()].reduce((sum, m) => sum + m.privateKib, 0) / 1024;
          const before = lastMaps.get(pid);
          lastMaps.set(pid, { total, maps });
          if (!before || Math.abs(total - before.total) < SMAPS_DIFF_MIB) continue;
          console.log(
            [
              `    pid ${pid} (${pid === ui ? 'UI' : 'web'}): ${before.total.toFixed(1)} -> ${total.toFixed(1)} MiB private, ` +
                `${((performance.now() - runStart) / 60000).toFixed(1)} min in`,
              ...mappingChanges(before.maps, maps, 6),
            ].join('\n'),
          );
        }
      };
      const runStart = performance.now();
      let current = span();
      const note = (r: Reading) => {
        diffMaps();
        for (const key of SPAN_KEYS) {
          current[key].low = Math.min(current[key].low, r[key]);
          current[key].high = Math.max(current[key].high, r[key]);
        }
      };
      const rows: Array<Reading & { minute: number; spans: Spans; hotkeys: number; injections: number }> = [];
      const parts = (p: Parts) => PART_KEYS.map((key) => `${key} ${p[key].toFixed(1)}`).join(', ');
      const sample = (minute: number) => {
        count();
        const r = readings();
        note(r);
        rows.push({ minute, ...r, spans: current, hotkeys: counts.hotkeys, injections: counts.injections });
        current = span();
        const mib = (x: number) => x.toFixed(1).padStart(7);
        console.log(
          `  ${String(minute).padStart(3)} min  UI ${mib(r.ui)} MiB, dirty ${mib(r.uiDirty)} (${parts(r.uiParts)})  ` +
            `web ${mib(r.web)} MiB, dirty ${mib(r.webDirty)} (${parts(r.webParts)})  ` +
            `hotkeys relayed ${counts.hotkeys}  injections ${counts.injections}`,
        );
      };
      // A run whose page relays nothing would print a flat table that means
      // nothing. The page's graph store sends its own graph once it has
      // loaded, which can come after ours: ours is sent again until a hotkey
      // is relayed.
      if (HOTKEYS_PER_SECOND > 0) {
        let sentAt = performance.now();
        await waitUntil(
          async () => {
            count();
            if (counts.hotkeys > 0) return true;
            if (performance.now() - sentAt > 5000) {
              await ok('update_multi_instance_graph', { multiGraph: graph });
              sentAt = performance.now();
            }
            return false;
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
      const growth = (from: number, to: number) => `${(to - from).toFixed(1)} MiB`;
      const lines = [
        `window soak, ${MINUTES} min, ${HOTKEYS_PER_SECOND} graph hotkey actions a second relayed through the page ` +
          `(load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):`,
        '| minute | UI private (MiB) | lowest–highest since | UI private dirty | lowest–highest since | ' +
          'web private (MiB) | lowest–highest since | web private dirty | lowest–highest since | hotkeys relayed | injections |',
        '|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|',
        ...rows.map(
          (r) =>
            `| ${r.minute} | ${r.ui.toFixed(1)} | ${range(r.spans.ui)} | ${r.uiDirty.toFixed(1)} | ${range(r.spans.uiDirty)} | ` +
            `${r.web.toFixed(1)} | ${range(r.spans.web)} | ${r.webDirty.toFixed(1)} | ${range(r.spans.webDirty)} | ` +
            `${r.hotkeys} | ${r.injections} |`,
        ),
        'the private memory by what holds it (MiB): anonymous (heaps), shared buffers (memfd, shared memory, DRM), mapped files:',
        '| minute | UI anonymous | UI buffers | UI files | web anonymous | web buffers | web files |',
        '|---:|---:|---:|---:|---:|---:|---:|',
        ...rows.map(
          (r) =>
            `| ${r.minute} | ${PART_KEYS.map((key) => r.uiParts[key].toFixed(1)).join(' | ')} | ` +
            `${PART_KEYS.map((key) => r.webParts[key].toFixed(1)).join(' | ')} |`,
        ),
        `growth from minute ${base.minute} to ${last.minute}, private dirty: UI ${growth(base.uiDirty, last.uiDirty)}, ` +
          `web ${growth(base.webDirty, last.webDirty)}; of its lowest readings: UI ` +
          `${growth(base.spans.uiDirty.low, last.spans.uiDirty.low)}, web ` +
          `${growth(base.spans.webDirty.low, last.spans.webDirty.low)} (target: each at most 20 MiB)`,
        `growth from minute ${base.minute} to ${last.minute}, private: UI ${growth(base.ui, last.ui)}, ` +
          `web ${growth(base.web, last.web)}; of its lowest readings: UI ` +
          `${growth(base.spans.ui.low, last.spans.ui.low)}, web ${growth(base.spans.web.low, last.spans.web.low)}`,
      ];
      console.log(lines.join('\n'));
    },
    (MINUTES + 10) * 60000,
  );
});
