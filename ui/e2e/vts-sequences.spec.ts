// The sequences around a VTube Studio connection when that connection ends
// while they run: whatever wait of the after-authentication sequence the
// ending meets, nothing starts once the clean-up has run, and a disconnection
// already under way absorbs a second one. Against the strict fake server.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { FakeVtsServer } from './fake-vts/server';

const suite = browserSuite({ strict: true });

// The back-end commands the areas of the page call to start and to stop.
const START = [
  'initialize_parameter_manager',
  'activate_graph',
  'start_obs_connection',
  'start_twitch_eventsub',
  'start_gamepad_monitoring_with_vts',
  'start_time_monitoring_with_vts',
  'restore_controllers_from_frontend',
];
const STOP = ['deactivate_graph', 'stop_obs_connection', 'stop_twitch_eventsub'];

const MAIN_DONE = '[VTS] Dependent services initialization complete';
const SOURCES_DONE = 'VTS Service: Auto-activation completed';
const CLEANUP_BEGINS = '[VTS] Cleaning up dependent services...';
const CLEANUP_DONE = '[VTS] Dependent services cleanup complete';

type Ending = 'close frame' | 'FIN' | 'RST' | 'switch';

// Stand-ins for the areas of later issues: each wait of theirs calls the back
// end as the real area does, and the wait named `hold` stays open until the
// test releases it.
async function provideAreas(page: Page, opts: { hold: string | null; deactivateMs?: number }) {
  await page.evaluate(
    ({ hold, deactivateMs, start, stop }) => {
      const w = window as any;
      const h = w.__h;
      w.__held = null;
      let release = () => {};
      w.__release = () => release();
      const gate = (step: string) =>
        step !== hold
          ? Promise.resolve()
          : new Promise<void>((resolve) => {
              w.__held = step;
              release = resolve;
            });
      const called = (cmd: string) => h.invocations.some((i: any) => i.cmd === cmd);
      for (const cmd of [...start, ...stop]) h.commandAnswers.set(cmd, async () => (await gate(cmd), null));
      h.commandAnswers.set('deactivate_graph', () => new Promise((r) => setTimeout(() => r(null), deactivateMs)));
      const source = (cmd: string) => ({ isMonitoring: () => false, startMonitoring: () => h.invoke(cmd, {}) });
      h.deps.provideVtsDependents({
        loadParameterRelay: async () => ({
          initialize: () => h.invoke('initialize_parameter_manager', {}),
          cleanup: () => undefined,
          handleVTSResponse: () => undefined,
        }),
        modelControl: {
          initializeModelControlStore: () => gate('model control'),
          cleanupEventHandlers: () => undefined,
        },
        graph: {
          activateGraph: () => h.invoke('activate_graph', {}),
          deactivateGraph: () => h.invoke('deactivate_graph', {}),
        },
        obs: {
          getConnectionSettings: async () => (
            await gate('OBS settings'),
            { host: 'localhost', port: 4455, password: null }
          ),
          hasBeenConnected: () => called('start_obs_connection'),
        },
        twitch: {
          isEventSubEnabled: () => true,
          getEventSubCredentials: async () => (await gate('Twitch sign-in'), { accessToken: 'access', userId: 'u1' }),
          eventSubStarted: () => undefined,
          eventSubStopped: () => undefined,
          isSignedInWithToken: async () => true,
        },
        loadParameterSources: async () => {
          await gate('parameter sources');
          return {
            controllerSettings: {
              isGamepadEnabled: () => true,
              isHardwareEnabled: () => false,
              isTimeEnabled: () => true,
              isAudioEnabled: () => false,
            },
            gamepad: source('start_gamepad_monitoring_with_vts'),
            hardware: source('start_hardware_monitoring_with_vts'),
            time: source('start_time_monitoring_with_vts'),
            audio: source('start_audio_monitoring_with_vts'),
          };
        },
        manualControl: { loadControllers: () => h.invoke('restore_controllers_from_frontend', {}) },
      });
    },
    { hold: opts.hold, deactivateMs: opts.deactivateMs ?? 0, start: START, stop: STOP },
  );
}

async function openConnected(opts: { hold: string | null; deactivateMs?: number }): Promise<Page> {
  const port = await suite.vts.start();
  const page = await suite.open();
  await provideAreas(page, opts);
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
  return page;
}

const waitLog = (page: Page, text: string) =>
  page.waitForFunction((t) => (window as any).__h.logs.some((l: any) => l.text === t), text, { timeout: 15000 });

const countLogs = (page: Page, prefix: string): Promise<number> =>
  page.evaluate((p) => (window as any).__h.logs.filter((l: any) => l.text.startsWith(p)).length, prefix);

const backendCalls = (page: Page): Promise<string[]> =>
  page.evaluate(
    (names) => (window as any).__h.invocations.map((i: any) => i.cmd).filter((c: string) => names.includes(c)),
    [...START, ...STOP],
  );

async function end(page: Page, ending: Ending): Promise<void> {
  if (ending === 'close frame') suite.vts.closeAll(1001, 'Going away');
  else if (ending === 'FIN') suite.vts.finAll();
  else if (ending === 'RST') suite.vts.resetAll();
  else await page.getByRole('switch', { name: 'Connected' }).click();
}

describe('a connection that ends while the after-authentication sequence waits', () => {
  it.each([
    { wait: 'initialize_parameter_manager', quiet: null, ending: 'close frame' },
    { wait: 'model control', quiet: SOURCES_DONE, ending: 'FIN' },
    { wait: 'activate_graph', quiet: SOURCES_DONE, ending: 'RST' },
    { wait: 'OBS settings', quiet: SOURCES_DONE, ending: 'switch' },
    { wait: 'start_obs_connection', quiet: SOURCES_DONE, ending: 'switch' },
    { wait: 'Twitch sign-in', quiet: SOURCES_DONE, ending: 'close frame' },
    { wait: 'start_twitch_eventsub', quiet: SOURCES_DONE, ending: 'FIN' },
    { wait: 'parameter sources', quiet: MAIN_DONE, ending: 'RST' },
    { wait: 'start_gamepad_monitoring_with_vts', quiet: MAIN_DONE, ending: 'close frame' },
    { wait: 'restore_controllers_from_frontend', quiet: MAIN_DONE, ending: 'switch' },
  ] as Array<{ wait: string; quiet: string | null; ending: Ending }>)(
    'ends by $ending during $wait: nothing starts after the clean-up',
    async ({ wait, quiet, ending }) => {
      const page = await openConnected({ hold: wait });
      await page.waitForFunction((w) => (window as any).__held === w, wait, { timeout: 15000 });
      // The other sequence has run to its end, so only the held one is under way.
      if (quiet) await waitLog(page, quiet);
      const before = (await backendCalls(page)).length;

      await end(page, ending);
      await waitLog(page, CLEANUP_BEGINS);
      await page.evaluate(() => (window as any).__release());
      await waitLog(page, CLEANUP_DONE);
      await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
      await page.waitForTimeout(500);

      const calls = await backendCalls(page);
      const lastStop = Math.max(...STOP.map((s) => calls.lastIndexOf(s)));
      expect(calls.slice(before)).toContain('deactivate_graph');
      expect(calls.slice(lastStop + 1).filter((c) => START.includes(c))).toEqual([]);
      // Nothing started after the ending at all: the step under way was let finish, no further one began.
      expect(calls.slice(before).filter((c) => START.includes(c))).toEqual([]);
      // What had started is stopped.
      expect(calls.includes('stop_obs_connection')).toBe(calls.includes('start_obs_connection'));
      expect(await countLogs(page, 'API Error:')).toBe(0);
    },
  );

  it('ignores an authentication answer that arrives during a manual disconnection', async () => {
    suite.vts = new FakeVtsServer({ strict: true, answerDelayMs: { AuthenticationResponse: 400 } });
    const port = await suite.vts.start();
    const page = await suite.open({
      __harness_secrets: JSON.stringify({ vts_plugin_token: suite.vts.opts.issuedToken }),
    });
    await provideAreas(page, { hold: null, deactivateMs: 1200 });
    await page.evaluate(async (u) => {
      const s = (window as any).__h.vtsService;
      await s.connect(u);
      await s.disconnect();
    }, `ws://127.0.0.1:${port}`);

    expect(suite.vts.requests('AuthenticationRequest')).toHaveLength(1);
    expect(await countLogs(page, 'Authentication successful!')).toBe(0);
    expect(suite.vts.requests('EventSubscriptionRequest')).toEqual([]);
    expect(await backendCalls(page)).toEqual(['deactivate_graph', 'stop_twitch_eventsub']);
    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('false');
    expect(await page.evaluate(() => (window as any).__h.useVtsConnectionStore.getState().isConnected)).toBe(false);
  });
});

describe('one disconnection at a time', () => {
  it.each([
    {
      name: 'a second flip of the switch 30 ms later',
      // Both flips inside the page, so that they really are 30 ms apart.
      flips: (page: Page) =>
        page.evaluate(async () => {
          const toggle = document.querySelector<HTMLButtonElement>('button[role="switch"]')!;
          toggle.click();
          await new Promise((resolve) => setTimeout(resolve, 30));
          toggle.click();
        }),
      unsubscriptions: 8,
    },
    {
      name: 'a close by VTube Studio while the unsubscriptions settle',
      flips: async (page: Page) => {
        await page.getByRole('switch', { name: 'Connected' }).click();
        await suite.vts.waitFor(() =>
          suite.vts.requests('EventSubscriptionRequest').some((m) => m.data.subscribe === false),
        );
        suite.vts.closeAll(1000, 'VTube Studio closed');
      },
      unsubscriptions: null,
    },
  ])('absorbs $name', async ({ flips, unsubscriptions }) => {
    const page = await openConnected({ hold: null });
    await waitLog(page, MAIN_DONE);
    await waitLog(page, SOURCES_DONE);
    const from = await page.evaluate(() => (window as any).__h.logs.length);

    await flips(page);
    await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
    await waitLog(page, CLEANUP_DONE);
    await page.waitForTimeout(500);

    const lines: Array<{ level: string; text: string }> = await page.evaluate(
      (n) => (window as any).__h.logs.slice(n),
      from,
    );
    const count = (prefix: string) => lines.filter((l) => l.text.startsWith(prefix)).length;
    expect(count('VTS Service: Manual disconnect requested')).toBe(1);
    expect(count(CLEANUP_BEGINS)).toBe(1);
    expect(count('VTS Service: Handling unexpected disconnection')).toBe(0);
    expect(lines.filter((l) => l.level === 'error')).toEqual([]);
    const unsubs = suite.vts.requests('EventSubscriptionRequest').filter((m) => m.data.subscribe === false);
    if (unsubscriptions !== null) expect(unsubs).toHaveLength(unsubscriptions);
    expect(suite.vts.closeFrames()).toHaveLength(1);
    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('false');
  });
});
