// The page's OBS service in Chromium against the back end's OBS commands and
// events (held by the harness as the real commands answer them): what it reads
// when it starts, the connection after VTube Studio's authentication with the
// stored settings and the secret-store password, the page's own connect, the
// events it logs and passes on, and a lost connection.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';

const suite = browserSuite();

// A loaded machine draws the page slowly: every wait gets a loose limit.
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20000 });

const PASSWORD = 'supersecretpassword';
const SECRET = 'obs-websocket-password';
const HOST = '127.0.0.1';
const PORT = 4460;
const STUDIO = {
  host: HOST,
  port: PORT,
  password: PASSWORD,
  obsVersion: '30.2.3',
  websocketVersion: '5.5.2',
  scenes: ['Intro', 'Main'],
  currentScene: 'Main',
  inputs: [
    { inputName: 'Camera', inputKind: 'v4l2_input', unversionedInputKind: 'v4l2_input' },
    { inputName: 'Mic', inputKind: 'pulse_input_capture', unversionedInputKind: 'pulse_input_capture' },
  ],
};
const DEFAULT_STATUS = {
  is_connected: false,
  is_connecting: false,
  last_error: null,
  obs_version: null,
  websocket_version: null,
};
const CONNECTED = {
  is_connected: true,
  is_connecting: false,
  last_error: null,
  obs_version: '30.2.3',
  websocket_version: 'Version { major: 5, minor: 5, patch: 2 }',
};
const SCENES = [
  { name: 'Intro', uuid: '', is_group: false, is_current: false },
  { name: 'Main', uuid: '', is_group: false, is_current: true },
];
const SOURCES = [
  { name: 'Camera', uuid: '', kind: 'v4l2_input', type_id: 'v4l2_input', unversioned_type_id: 'v4l2_input' },
];
const WRONG_PASSWORD =
  'Failed to connect to OBS: authentication failed (OBS closed the connection with code 4009: Authentication failed.)';

// Every name the service passes a back-end event on under.
const KINDS = [
  'connected',
  'disconnected',
  'connecting',
  'statusUpdate',
  'error',
  'scenesUpdated',
  'sourcesUpdated',
  'graphEvent',
  'sceneChanged',
  'sourceVisibilityChanged',
  'streamStateChanged',
  'recordStateChanged',
  'inputMuteStateChanged',
  'inputVolumeChanged',
  'sceneTransitionStarted',
  'sceneTransitionEnded',
  'filterEnableStateChanged',
  'mediaInputActionTriggered',
  'obsEvent',
];

/** The page's stored OBS settings (address in local storage, password in the secret store) before it loads. */
function savedSettings(password: string | null): Record<string, string> {
  const storage: Record<string, string> = {
    'obs-websocket-storage': JSON.stringify({
      state: { config: { host: HOST, port: PORT }, autoConnect: false, hasConnectedBefore: false },
      version: 0,
    }),
  };
  if (password !== null) storage.__harness_secrets = JSON.stringify({ [SECRET]: password });
  return storage;
}

type Entry = { kind: 'call' | 'event'; name: string; payload: any; at: number };

/** The OBS area as the page's start brings it up: the store bound to the service, the service started. */
async function startObsArea(page: Page): Promise<void> {
  // A script text, so that the test runner leaves the page's own imports alone.
  await page.evaluate(`(async () => {
    const { startOBSIntegration } = await import('/src/obs/initializeOBSWebSocket.ts');
    const { obsService } = await import('/src/obs/obsService.ts');
    const store = await import('/src/obs/obsStore.ts');
    await import('/src/obs/register.ts');
    const seen = [];
    for (const kind of ${JSON.stringify(KINDS)}) obsService.on(kind, (payload) => seen.push([kind, payload ?? null]));
    window.__obs = { obsService, store, seen };
    startOBSIntegration();
    await obsService.start();
  })()`);
}

const installObs = (page: Page, studio: typeof STUDIO | null = STUDIO) =>
  page.evaluate((s) => (window as any).__h.obsBackend.install(s), studio);
const journal = (page: Page): Promise<Entry[]> => page.evaluate(() => (window as any).__h.obsBackend.journal);
const calls = async (page: Page, name: string) =>
  (await journal(page)).filter((e) => e.kind === 'call' && e.name === name);
const storeState = (page: Page) =>
  page.evaluate(() => {
    const s = (window as any).__obs.store.useOBSWebSocketStore.getState();
    return { status: s.status, lastError: s.lastError, scenes: s.scenes, sources: s.sources };
  });
const seen = (page: Page): Promise<Array<[string, any]>> => page.evaluate(() => (window as any).__obs.seen);
const seenKinds = async (page: Page) => (await seen(page)).map(([kind]) => kind);
const logTexts = (page: Page): Promise<string[]> =>
  page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text));
const secrets = (page: Page): Promise<Record<string, string>> =>
  page.evaluate(() => (window as any).__h.secretsSnapshot());
const storedItem = (page: Page) => page.evaluate(() => localStorage.getItem('obs-websocket-storage'));

/** How long after the last status with `is_connected` true (no connecting) the first call `name` came. */
async function delayAfterConnected(page: Page, name: string): Promise<number> {
  const entries = await journal(page);
  const connected = entries.findLast(
    (e) => e.kind === 'event' && e.name === 'obs-status-update' && e.payload.is_connected && !e.payload.is_connecting,
  )!;
  const call = entries.find((e) => e.kind === 'call' && e.name === name && e.at >= connected.at)!;
  return call.at - connected.at;
}

/** Connected through the store's own connect, with its lists read. */
async function connectedPage(): Promise<Page> {
  const page = await suite.open(savedSettings(PASSWORD));
  await installObs(page);
  await startObsArea(page);
  expect(await page.evaluate(() => (window as any).__obs.store.useOBSWebSocketStore.getState().connect())).toEqual(
    CONNECTED,
  );
  await poll(async () => (await storeState(page)).scenes).toEqual(SCENES);
  await poll(async () => (await storeState(page)).sources).toEqual(SOURCES);
  return page;
}

describe('what the service reads when it starts', () => {
  it.each([
    { name: 'a back end with no OBS client yet', before: false, status: DEFAULT_STATUS, host: 'localhost', port: 4455 },
    { name: 'a back end already connected to OBS', before: true, status: CONNECTED, host: HOST, port: PORT },
  ])('reads the status and the settings once, from $name', async ({ before, status, host, port }) => {
    const page = await suite.open();
    await installObs(page);
    if (before) {
      // A page loaded again while the back end holds its connection.
      await page.evaluate(
        ([h, p, pw]) => (window as any).__h.invoke('connect_obs_websocket', { host: h, port: p, password: pw }),
        [HOST, PORT, PASSWORD] as const,
      );
    }
    await startObsArea(page);
    await page.evaluate(() => (window as any).__obs.obsService.start());

    expect(await calls(page, 'get_obs_connection_status')).toHaveLength(1);
    expect(await calls(page, 'get_obs_connection_config')).toHaveLength(1);
    expect(await page.evaluate(() => (window as any).__obs.obsService.backendConfig)).toEqual({
      host,
      port,
      password: null,
    });
    await poll(async () => (await storeState(page)).status).toEqual(status);
    // Attached once: one event gives one line.
    if (before) {
      await page.evaluate(() =>
        (window as any).__h.obsBackend.push({ type: 'ProfileChanged', profile_name: 'Streaming' }),
      );
      await poll(async () => (await logTexts(page)).filter((t) => t.includes('ProfileChanged event'))).toEqual([
        '[OBSService] OBS graph ProfileChanged event - Scene: Unknown',
        '[OBSService] OBS ProfileChanged event - Scene: Unknown',
      ]);
    }
    const lines = await logTexts(page);
    expect(lines).toContain('[OBS] Event listeners set up successfully');
    expect(lines).toContain('[OBS] OBS will be started by VTS service when VTS connects (if enabled)');
  });
});

describe('the connection after VTube Studio authenticates', () => {
  it('starts OBS with the stored address and the secret-store password, and stops it at the end', async () => {
    const port = await suite.vts.start();
    const page = await suite.open(savedSettings(PASSWORD));
    await installObs(page);
    await startObsArea(page);
    await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);

    await poll(async () => (await calls(page, 'start_obs_connection')).map((c) => c.payload)).toEqual([
      { host: HOST, port: PORT, password: PASSWORD },
    ]);
    await poll(() => logTexts(page)).toContain('[VTS] OBS WebSocket started');
    await poll(async () => (await storeState(page)).status).toEqual(CONNECTED);
    // The lists are read again 200 ms after the connected status.
    await poll(async () => (await storeState(page)).scenes).toEqual(SCENES);
    await poll(async () => (await storeState(page)).sources).toEqual(SOURCES);
    expect(await delayAfterConnected(page, 'get_obs_scenes')).toBeGreaterThanOrEqual(195);
    expect(await delayAfterConnected(page, 'get_obs_sources')).toBeGreaterThanOrEqual(195);
    const kinds = await seenKinds(page);
    expect(kinds.slice(kinds.indexOf('connected'))).toEqual(
      expect.arrayContaining(['connected', 'statusUpdate', 'scenesUpdated', 'sourcesUpdated']),
    );

    // The password is in its own secret entry and nowhere else.
    expect(Object.entries(await secrets(page)).filter(([, v]) => v.includes(PASSWORD))).toEqual([[SECRET, PASSWORD]]);
    expect(await storedItem(page)).not.toContain(PASSWORD);
    expect((await logTexts(page)).join('\n')).not.toContain(PASSWORD);

    // VTube Studio goes away: OBS, connected, is stopped too.
    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await poll(async () => (await calls(page, 'stop_obs_connection')).length).toBe(1);
    await poll(() => logTexts(page)).toContain('[VTS] OBS WebSocket stopped');
    await poll(async () => (await storeState(page)).status.is_connected).toBe(false);
    expect(await storeState(page)).toMatchObject({ scenes: [], sources: [] });
  });

  it('reports a failed start and keeps the status the back end gave', async () => {
    const port = await suite.vts.start();
    const page = await suite.open(savedSettings(null));
    // Nothing listens where the settings point.
    await installObs(page, null);
    await startObsArea(page);
    await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);

    const refused = `Failed to connect to OBS: cannot connect to ${HOST}:${PORT}: Connection refused`;
    await poll(() => logTexts(page)).toContain(
      `[VTS] OBS WebSocket start failed: Connection(${JSON.stringify(refused)})`,
    );
    expect((await calls(page, 'start_obs_connection')).map((c) => c.payload)).toEqual([
      { host: HOST, port: PORT, password: null },
    ]);
    await poll(() => storeState(page)).toMatchObject({
      status: { ...DEFAULT_STATUS, last_error: refused },
      lastError: refused,
    });
    // Never connected: the end of VTube Studio's connection leaves OBS alone.
    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await poll(() => logTexts(page)).toContain('[VTS] OBS was never connected, skipping cleanup');
    expect(await calls(page, 'stop_obs_connection')).toEqual([]);
  });
});

describe("the page's own connect", () => {
  it('fails with the back end’s text on a wrong password, then connects with the secret-store password', async () => {
    const page = await suite.open();
    await installObs(page);
    await startObsArea(page);

    const failure = await page.evaluate(
      ([h, p]) =>
        (window as any).__obs.obsService.connect(h, p, 'not-the-password').then(
          () => null,
          (e: unknown) => String(e),
        ),
      [HOST, PORT] as const,
    );
    expect(failure).toBe(`Failed to connect: Connection error: ${WRONG_PASSWORD}`);
    await poll(() => storeState(page)).toMatchObject({
      status: { ...DEFAULT_STATUS, last_error: WRONG_PASSWORD },
      lastError: WRONG_PASSWORD,
    });
    expect(await seenKinds(page)).toEqual(
      expect.arrayContaining(['connecting', 'statusUpdate', 'disconnected', 'error']),
    );
    expect((await seen(page)).filter(([k]) => k === 'error').map(([, e]) => e)).toEqual([WRONG_PASSWORD]);

    const status = await page.evaluate(
      async ([h, p, pw]) => {
        const store = (window as any).__obs.store;
        store.useOBSWebSocketStore.getState().setConfig({ host: h, port: p });
        await store.setObsPassword(pw);
        return store.useOBSWebSocketStore.getState().connect();
      },
      [HOST, PORT, PASSWORD] as const,
    );
    expect(status).toEqual(CONNECTED);
    expect((await calls(page, 'connect_obs_websocket')).map((c) => c.payload)).toEqual([
      { host: HOST, port: PORT, password: 'not-the-password' },
      { host: HOST, port: PORT, password: PASSWORD },
    ]);
    await poll(async () => (await storeState(page)).scenes).toEqual(SCENES);
    expect(await delayAfterConnected(page, 'get_obs_scenes')).toBeGreaterThanOrEqual(195);

    expect(await secrets(page)).toEqual({ [SECRET]: PASSWORD });
    const stored = JSON.parse((await storedItem(page))!);
    expect(stored.state).toMatchObject({ config: { host: HOST, port: PORT }, hasConnectedBefore: true });
    expect(JSON.stringify(stored)).not.toContain(PASSWORD);
    expect(await page.evaluate(() => (window as any).__obs.obsService.status)).toEqual(CONNECTED);
  });
});

describe('events from OBS', () => {
  // The records as the back end's listener builds them.
  const ROWS: Array<{ record: Record<string, unknown>; kind: string; scene: string }> = [
    { record: { type: 'SceneChanged', scene_name: 'Main', scene_uuid: '' }, kind: 'sceneChanged', scene: 'Main' },
    {
      record: {
        type: 'SourceVisibilityChanged',
        source_name: 'Camera',
        source_uuid: '',
        scene_name: 'Main',
        scene_uuid: '',
        visible: false,
      },
      kind: 'sourceVisibilityChanged',
      scene: 'Main',
    },
    {
      record: { type: 'StreamStateChanged', state: 'Started', duration: null },
      kind: 'streamStateChanged',
      scene: 'Unknown',
    },
    {
      record: { type: 'RecordStateChanged', state: 'Stopped', file_path: '/home/streamer/rec.mkv', duration: null },
      kind: 'recordStateChanged',
      scene: 'Unknown',
    },
    {
      record: { type: 'InputMuteStateChanged', input_name: 'Mic', input_uuid: '', muted: true },
      kind: 'inputMuteStateChanged',
      scene: 'Unknown',
    },
    {
      record: { type: 'InputVolumeChanged', input_name: 'Mic', input_uuid: '', volume: 0.5 },
      kind: 'inputVolumeChanged',
      scene: 'Unknown',
    },
    {
      record: { type: 'SceneTransitionStarted', transition_name: 'Fade', transition_uuid: '' },
      kind: 'sceneTransitionStarted',
      scene: 'Unknown',
    },
    {
      record: { type: 'SceneTransitionEnded', transition_name: 'Fade', transition_uuid: '' },
      kind: 'sceneTransitionEnded',
      scene: 'Unknown',
    },
    {
      record: { type: 'FilterEnableStateChanged', source_name: 'Camera', filter_name: 'Blur', enabled: true },
      kind: 'filterEnableStateChanged',
      scene: 'Unknown',
    },
    {
      record: { type: 'MediaInputActionTriggered', input_name: 'Clip', input_uuid: '', action: 'Play' },
      kind: 'mediaInputActionTriggered',
      scene: 'Unknown',
    },
    { record: { type: 'VirtualCamStateChanged', active: true, state: 'Started' }, kind: 'obsEvent', scene: 'Unknown' },
    { record: { type: 'ProfileChanged', profile_name: 'Streaming' }, kind: 'obsEvent', scene: 'Unknown' },
    { record: { type: 'StudioModeStateChanged', enabled: true }, kind: 'obsEvent', scene: 'Unknown' },
  ];

  it('logs each record twice, passes it on under its kind and reads the scenes again after a scene change', async () => {
    const page = await connectedPage();
    const scenesBefore = (await calls(page, 'get_obs_scenes')).length;
    await page.evaluate(() => ((window as any).__obs.seen.length = 0));
    for (const { record } of ROWS) await page.evaluate((r) => (window as any).__h.obsBackend.push(r), record);

    // What the records gave; the scene list read again comes as "scenesUpdated" besides.
    const passedOn = async () => (await seen(page)).filter(([kind]) => kind !== 'scenesUpdated');
    await poll(async () => (await passedOn()).length).toBe(ROWS.length * 2);
    const passed = await passedOn();
    ROWS.forEach(({ record, kind }, i) => {
      expect(passed[2 * i], `${record.type}`).toEqual(['graphEvent', record]);
      expect(passed[2 * i + 1], `${record.type}`).toEqual([kind, record]);
    });
    const lines = await logTexts(page);
    for (const { record, scene } of ROWS) {
      expect(lines).toContain(`[OBSService] OBS graph ${record.type} event - Scene: ${scene}`);
      expect(lines).toContain(`[OBSService] OBS ${record.type} event - Scene: ${scene}`);
    }

    // The service and the store each read the scenes again, 100 ms after the change.
    await poll(async () => (await calls(page, 'get_obs_scenes')).length).toBe(scenesBefore + 2);
    const entries = await journal(page);
    const change = entries.find(
      (e) => e.kind === 'event' && e.name === 'obs-event' && e.payload.type === 'SceneChanged',
    )!;
    for (const read of (await calls(page, 'get_obs_scenes')).slice(scenesBefore)) {
      expect(read.at - change.at).toBeGreaterThanOrEqual(95);
    }
    await poll(() => seenKinds(page)).toContain('scenesUpdated');
    expect(await calls(page, 'get_obs_sources')).toHaveLength(1);
  });

  it('a lost connection empties the scenes and sources and keeps the error', async () => {
    const page = await connectedPage();
    await page.evaluate(() => ((window as any).__obs.seen.length = 0));
    await page.evaluate(() => (window as any).__h.obsBackend.lose());

    const lost = { ...DEFAULT_STATUS, last_error: 'Connection lost' };
    await poll(() => storeState(page)).toEqual({ status: lost, lastError: 'Connection lost', scenes: [], sources: [] });
    expect(await seen(page)).toEqual([
      ['disconnected', null],
      ['error', 'Connection lost'],
      ['statusUpdate', lost],
    ]);
    expect(await page.evaluate(() => (window as any).__obs.obsService.scenes)).toEqual([]);
    // The back end keeps the lost status; the scenes are no longer there to read.
    expect(await page.evaluate(() => (window as any).__h.invoke('get_obs_connection_status'))).toEqual(lost);
    expect(
      await page.evaluate(() =>
        (window as any).__h.invoke('get_obs_scenes').then(
          () => null,
          (e: unknown) => e,
        ),
      ),
    ).toBe('Not connected to OBS');
  });
});
