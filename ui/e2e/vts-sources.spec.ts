// The parameter sources around a VTube Studio connection, on the wire: what a
// stand-in back end is asked after the authentication, what reaches the fake
// VTube Studio through the real relay, and the source pages that the
// automation hook opens.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';

const suite = browserSuite();

// A fresh page per test, and one test visits a page twenty times: loaded machines need the room.
const SLOW = 180000;

const DONE = 'VTS Service: Auto-activation completed';
const SOURCE_COMMAND = /_(gamepad|hardware|time|audio|lol)_(parameters|monitoring)/;

// A few parameters per source are enough to see the order on the wire.
const PARAMETERS: Record<string, string[]> = {
  gamepad: ['LMSK_A', 'LMSK_LeftStick_X'],
  hardware: ['LMSK_Hardware_CPU_Usage'],
  time: ['LMSK_Seconds'],
  audio: ['LMSK_Audio_Input_Level', 'LMSK_Audio_Output_Level'],
  lol: ['LMSK_LOL_Health'],
};

const settings = (on: string[]) =>
  JSON.stringify({
    state: {
      controllerOptions: ['gamepad', 'hardware', 'time', 'audio', 'lol'].map((id) => ({
        id,
        enabled: on.includes(id),
      })),
    },
    version: 0,
  });

// The stand-in back end: a create emits the relay's create requests as the
// real commands do, a start with VTS injects every 20 ms, a stop ends that.
async function installBackend(page: Page, opts: { createDelayMs?: number } = {}) {
  await page.evaluate(
    ({ parameters, createDelayMs }) => {
      const h = (window as any).__h;
      const timers: Record<string, ReturnType<typeof setInterval>> = {};
      const request = (type: string, data: unknown) => h.emitBackendEvent('vts_parameter_request', { type, data });
      for (const cmd of [
        'initialize_parameter_manager',
        'set_parameter_connection_status',
        'update_parameter_list_from_vts',
      ]) {
        h.commandAnswers.set(cmd, () => null);
      }
      for (const [source, names] of Object.entries(parameters as Record<string, string[]>)) {
        const start = source === 'lol' ? 'start_lol_monitoring' : `start_${source}_monitoring_with_vts`;
        const stop = source === 'time' ? 'stop_time_monitoring' : `stop_${source}_monitoring`;
        h.commandAnswers.set(`create_${source}_parameters`, async () => {
          await new Promise((r) => setTimeout(r, createDelayMs));
          for (const n of names) {
            request('create_custom_parameter', { parameter_name: n, explanation: n, min: 0, max: 1, default_value: 0 });
          }
          return null;
        });
        h.commandAnswers.set(start, () => {
          timers[source] ??= setInterval(
            () =>
              request('inject_parameter_values', {
                parameter_values: names.map((id) => ({ id, value: 0.5, weight: null, face_found: null })),
                face_found: false,
                mode: 'set',
              }),
            20,
          );
          return null;
        });
        h.commandAnswers.set(stop, () => {
          clearInterval(timers[source]);
          delete timers[source];
          return null;
        });
        h.commandAnswers.set(`delete_${source}_parameters`, () => {
          for (const n of names) request('delete_custom_parameter', { parameter_name: n });
          return null;
        });
      }
      h.commandAnswers.set('get_manual_controllers', () => []);
      h.commandAnswers.set('get_condition_status_all', () => ({}));
      h.commandAnswers.set('get_available_condition_sources', () => []);
      h.commandAnswers.set('get_gamepad_list', () => []);
      h.commandAnswers.set('get_audio_devices', () => [
        { name: 'Built-in Mic', is_default: true, is_input: true },
        { name: 'Monitor of Speakers', is_default: true, is_input: false },
      ]);
      h.commandAnswers.set('set_audio_input_device', () => null);
      h.commandAnswers.set('set_audio_output_device', () => null);
      h.commandAnswers.set('get_current_time', () => ({ seconds: 5, minutes: 4, hours: 3, timestamp: Date.now() }));
    },
    { parameters: PARAMETERS, createDelayMs: opts.createDelayMs ?? 0 },
  );
  // Script texts, so that the test runner leaves the page's own imports alone.
  await page.evaluate("import('/src/parameterRelay/register.ts')");
  await page.evaluate("import('/src/manualControl/register.ts')");
  await page.evaluate("import('/src/deviceSources/register.ts')");
}

// A page with the stand-in back end, connected, after its automatic start.
async function connected(storage: Record<string, string> = {}, opts: { createDelayMs?: number } = {}): Promise<Page> {
  const port = await suite.vts.start();
  const page = await suite.open(storage);
  await installBackend(page, opts);
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
  await waitLog(page, DONE);
  return page;
}

const waitLog = (page: Page, text: string) =>
  page.waitForFunction((t) => (window as any).__h.logs.some((l: any) => l.text === t), text, { timeout: 20000 });

const sourceCalls = (page: Page): Promise<string[]> =>
  page.evaluate(
    (re) => (window as any).__h.invocations.map((i: any) => i.cmd).filter((c: string) => new RegExp(re).test(c)),
    SOURCE_COMMAND.source,
  );

const allCalls = (page: Page): Promise<string[]> =>
  page.evaluate(() => (window as any).__h.invocations.map((i: any) => i.cmd));

function firstInjection(names: string[]): number {
  return suite.vts
    .requests()
    .findIndex(
      (r) =>
        r.messageType === 'InjectParameterDataRequest' && r.data.parameterValues.some((v: any) => names.includes(v.id)),
    );
}

async function openSourcePage(page: Page, id: string): Promise<void> {
  await page.evaluate((p) => (window as any).__lumiskAutomation.openParameters(p), id);
  await page.waitForSelector(`[data-source-page="${id}"]`, { timeout: 20000 });
}

describe('automatic start of the sources', () => {
  it(
    'creates and starts the stored gamepad and audio sources, parameters before the first injection',
    async () => {
      const page = await connected({ 'controller-settings': settings(['gamepad', 'audio']) });
      expect(await sourceCalls(page)).toEqual([
        'create_gamepad_parameters',
        'start_gamepad_monitoring_with_vts',
        'create_audio_parameters',
        'start_audio_monitoring_with_vts',
      ]);
      await suite.vts.waitFor(() => suite.vts.requests('InjectParameterDataRequest').length >= 2, 20000);
      const created = suite.vts.requests('ParameterCreationRequest').map((r) => r.data.parameterName);
      expect(created).toEqual([...PARAMETERS.gamepad!, ...PARAMETERS.audio!]);
      // Each source's parameters reach VTube Studio before its first injection.
      for (const source of ['gamepad', 'audio']) {
        const names = PARAMETERS[source]!;
        await suite.vts.waitFor(() => firstInjection(names) !== -1, 20000);
        const frames = suite.vts.requests();
        const lastCreate = frames.findLastIndex(
          (r) => r.messageType === 'ParameterCreationRequest' && names.includes(r.data.parameterName),
        );
        expect(firstInjection(names), source).toBeGreaterThan(lastCreate);
      }
    },
    SLOW,
  );

  it(
    'starts nothing for a stored League of Legends option, and with all off only loads the controllers',
    async () => {
      const page = await connected({ 'controller-settings': settings(['lol']) });
      expect(await sourceCalls(page)).toEqual([]);
      const calls = await allCalls(page);
      expect(calls.filter((c) => c.includes('manual') || c.includes('controller'))).toEqual(['get_manual_controllers']);
      expect(suite.vts.requests('ParameterCreationRequest')).toEqual([]);
    },
    SLOW,
  );
});

describe('source pages', () => {
  it(
    'audio: 0 while off, one start when switched on, live levels, one listener per event after 20 visits',
    async () => {
      const page = await connected();
      await openSourcePage(page, 'audio');
      const emitLevels = () =>
        page.evaluate(() =>
          (window as any).__h.emitBackendEvent('audio-data-update', {
            input_level: 0.42,
            output_level: 0.8,
            timestamp: 1,
          }),
        );
      await emitLevels();
      expect(await page.getByTestId('value-LMSK_Audio_Input_Level').textContent()).toBe('0');
      await page.getByRole('switch', { name: 'Audio' }).click();
      await suite.vts.waitFor(() => suite.vts.requests('ParameterCreationRequest').length === 2, 20000);
      await page.waitForFunction(
        () =>
          (window as any).__h.logs.some(
            (l: any) => l.text === '[Audio] Frontend: Audio monitoring started successfully',
          ),
        null,
        { timeout: 20000 },
      );
      await emitLevels();
      await page.waitForFunction(
        () => document.querySelector('[data-testid="value-LMSK_Audio_Input_Level"]')?.textContent === '0.42',
        null,
        { timeout: 20000 },
      );
      expect(await sourceCalls(page)).toEqual(['create_audio_parameters', 'start_audio_monitoring_with_vts']);

      for (let i = 0; i < 20; i++) {
        await page.evaluate(() => (window as any).__lumiskAutomation.closeParameters());
        await openSourcePage(page, 'audio');
      }
      await page.waitForTimeout(200);
      const counts = await page.evaluate(() =>
        ['audio-data-update', 'audio_monitoring_started', 'audio_monitoring_stopped'].map((e) =>
          (window as any).__h.listenerCount(e),
        ),
      );
      expect(counts).toEqual([1, 1, 1]);
      expect(await sourceCalls(page)).toEqual(['create_audio_parameters', 'start_audio_monitoring_with_vts']);
    },
    SLOW,
  );

  it(
    'hardware: two quick starts leave it monitoring and able to stop',
    async () => {
      const page = await connected({}, { createDelayMs: 300 });
      // A script text, so that the test runner leaves the page's own import alone.
      const state = await page.evaluate(`(async () => {
      const { useHardwareStore } = await import('/src/deviceSources/hardware.ts');
      const s = useHardwareStore.getState();
      await Promise.all([s.startMonitoring(), s.startMonitoring()]);
      const started = useHardwareStore.getState().isMonitoring;
      await useHardwareStore.getState().stopMonitoring();
      return { started, stopped: !useHardwareStore.getState().isMonitoring };
    })()`);
      expect(state).toEqual({ started: true, stopped: true });
      expect(await sourceCalls(page)).toEqual([
        'create_hardware_parameters',
        'start_hardware_monitoring_with_vts',
        'stop_hardware_monitoring',
        'delete_hardware_parameters',
      ]);
    },
    SLOW,
  );

  it(
    'League of Legends: a match shows its time as m:ss and a lost client resets the values',
    async () => {
      const page = await connected({ 'controller-settings': settings(['lol']) });
      await openSourcePage(page, 'lol');
      await page.waitForFunction(() => (window as any).__h.listenerCount('lol-data') === 1, null, { timeout: 20000 });
      await page.evaluate(() => {
        const h = (window as any).__h;
        h.emitBackendEvent('lol-status', { connected: true, in_game: true, champion_name: 'Jinx', game_time: 754.3 });
        h.emitBackendEvent('lol-data', [{ id: 'LMSK_LOL_Kills', value: 7, weight: null, face_found: null }]);
      });
      await page.waitForFunction(
        () => document.querySelector('[data-testid="lol-game-time"]')?.textContent === '12:34',
        null,
        {
          timeout: 20000,
        },
      );
      expect(await page.getByText('KDA: 7/0/0').count()).toBe(1);
      await page.evaluate(() =>
        (window as any).__h.emitBackendEvent('lol-status', {
          connected: false,
          in_game: false,
          champion_name: null,
          game_time: 0,
        }),
      );
      await page.getByText('Game not started').waitFor({ timeout: 20000 });
      expect(await page.getByTestId('value-LMSK_LOL_Kills').textContent()).toBe('0');
    },
    SLOW,
  );
});
