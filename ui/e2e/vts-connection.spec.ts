// Connection flows of the VTube Studio client in Chromium, against the fake
// VTube Studio server on loopback.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { recordSentFrames, sentAt } from './fake-vts/sentFrames';
import { FakeVtsServer, closedPort, startSilentListener, type FakeVtsOptions } from './fake-vts/server';

const suite = browserSuite();

const SUBSCRIPTIONS = [
  ['HotkeyTriggeredEvent', { ignoreHotkeysTriggeredByAPI: false }],
  ['ModelAnimationEvent', { ignoreLive2DItems: true, ignoreIdleAnimations: false }],
  ['ModelLoadedEvent', {}],
  ['ModelConfigChangedEvent', {}],
  ['ModelMovedEvent', {}],
  ['PostProcessingEvent', {}],
  ['ItemEvent', { itemInstanceIDs: [], itemFileNames: [] }],
  ['TrackingStatusChangedEvent', {}],
] as const;

const open = (storage: Record<string, string> = {}): Promise<Page> => suite.open(storage);

const store = (page: Page) =>
  page.evaluate(() => {
    const s = (window as any).__h.useVtsConnectionStore.getState();
    return { isConnected: s.isConnected, isConnecting: s.isConnecting, connectionError: s.connectionError };
  });

const waitConnected = (page: Page) =>
  page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected, null, {
    timeout: 20000,
  });

const waitLog = (page: Page, text: string, timeout = 10000) =>
  page.waitForFunction((t) => (window as any).__h.logs.some((l: any) => l.text.includes(t)), text, { timeout });

const logs = (page: Page): Promise<Array<{ level: string; text: string }>> =>
  page.evaluate(() => (window as any).__h.logs);

const connectDirect = (page: Page, url: string) => page.evaluate((u) => (window as any).__h.vtsService.connect(u), url);

async function setPortInMenu(page: Page, port: number) {
  await page.getByRole('button', { name: /^Port: / }).click();
  await page.getByLabel('Port Number').fill(String(port));
  await page.keyboard.press('Escape');
}

async function connectViaHeader(page: Page) {
  await page.getByRole('switch', { name: 'Disconnected' }).click();
}

describe('first connection and authentication', () => {
  it('asks for a token, stores it in the secret store and authenticates with it', async () => {
    // VTube Studio's own port when it is free here, so the record is the default one.
    const port = await suite.vts.start(8001).catch(() => suite.vts.start());
    const page = await open();
    if (port !== 8001) {
      await setPortInMenu(page, port);
      expect(await page.evaluate(() => localStorage.getItem('vts_port'))).toBe(String(port));
    }
    await connectViaHeader(page);
    await waitConnected(page);
    await suite.vts.waitFor(() => suite.vts.requests('ExpressionStateRequest').length > 0);

    const first = suite.vts.frames[0]!;
    expect(Object.keys(first.json)).toEqual(['apiName', 'apiVersion', 'requestID', 'messageType', 'data']);
    expect(first.json).toMatchObject({
      apiName: 'VTubeStudioPublicAPI',
      apiVersion: '1.0',
      messageType: 'AuthenticationTokenRequest',
    });
    expect(first.json.requestID).toMatch(/^Lumisk_\d+$/);
    expect(Object.keys(first.json.data)).toEqual(['pluginName', 'pluginDeveloper', 'pluginIcon']);
    expect(first.json.data.pluginName).toBe('Lumisk');
    expect(first.json.data.pluginDeveloper).toBe('Orvadel');
    expect(first.json.data.pluginIcon).toHaveLength(12904);
    expect(Buffer.from(first.json.data.pluginIcon, 'base64').subarray(1, 4).toString()).toBe('PNG');

    const secrets = await page.evaluate(() => (window as any).__h.secretsSnapshot());
    expect(Object.values(secrets)).toEqual([suite.vts.opts.issuedToken]);
    expect(await page.evaluate(() => localStorage.getItem('plugin_config.json'))).toBe(
      JSON.stringify({ vts_url: `ws://localhost:${port}`, port: String(port) }),
    );
    // The token goes to the secret store only.
    const storage = await page.evaluate(() =>
      JSON.stringify(Object.entries({ ...localStorage }).filter(([k]) => k !== '__harness_secrets')),
    );
    expect(storage).not.toContain(suite.vts.opts.issuedToken);

    const types = suite.vts.requests().map((m) => m.messageType);
    expect(types.slice(0, 13)).toEqual([
      'AuthenticationTokenRequest',
      'AuthenticationRequest',
      ...SUBSCRIPTIONS.map(() => 'EventSubscriptionRequest'),
      'CurrentModelRequest',
      'AvailableModelsRequest',
      'ExpressionStateRequest',
    ]);
    const auth = suite.vts.requests('AuthenticationRequest')[0];
    expect(auth.data).toEqual({
      pluginName: 'Lumisk',
      pluginDeveloper: 'Orvadel',
      authenticationToken: suite.vts.opts.issuedToken,
    });
    const subs = suite.vts.requests('EventSubscriptionRequest');
    expect(subs.map((s) => [s.data.eventName, s.data.config])).toEqual(SUBSCRIPTIONS.map(([e, c]) => [e, c]));
    for (const s of subs) {
      expect(s.data.subscribe).toBe(true);
      expect(s.requestID).toMatch(new RegExp(`^EventSub_${s.data.eventName}_\\d+$`));
    }
    expect(suite.vts.requests('ExpressionStateRequest')[0].data).toEqual({ details: true, expressionFile: '' });

    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('true');
    await expect.poll(() => page.locator('.vts-model-selector').getByRole('combobox').textContent()).toBe('Aurora');
    await page.getByText('Connected', { exact: true }).waitFor();

    // The areas of later issues are not there yet: each step says so and the next one runs.
    await waitLog(page, 'VTS Service: Connection initialization completed');
    await waitLog(page, 'VTS Service: Error during auto-activation:');
    const all = await logs(page);
    const texts = all.map((l) => l.text);
    expect(texts.some((t) => t.startsWith('[VTS] VTS parameters failed: Parameter relay is not available'))).toBe(true);
    expect(texts.some((t) => t.startsWith('[VTS] Graph activation failed:'))).toBe(true);
    expect(texts.some((t) => t.startsWith('[VTS] OBS WebSocket start failed:'))).toBe(true);
    expect(texts.some((t) => t.startsWith('[VTS] Twitch EventSub start failed:'))).toBe(true);
    expect(texts.some((t) => t.startsWith('VTS Service: Error during auto-activation:'))).toBe(true);
    expect(texts.join('\n')).not.toContain(suite.vts.opts.issuedToken);
  });

  it('asks for exactly one new token when the stored token is refused', async () => {
    const port = await suite.vts.start();
    const page = await open({ __harness_secrets: JSON.stringify({ vts_plugin_token: 'revoked-token' }) });
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    // The subscriptions go out as the page reports connected; let them arrive.
    await suite.vts.waitFor(() => suite.vts.requests('EventSubscriptionRequest').length > 0);
    const types = suite.vts.requests().map((m) => m.messageType);
    expect(types.slice(0, 4)).toEqual([
      'AuthenticationRequest',
      'AuthenticationTokenRequest',
      'AuthenticationRequest',
      'EventSubscriptionRequest',
    ]);
    expect(suite.vts.requests('AuthenticationRequest').map((m) => m.data.authenticationToken)).toEqual([
      'revoked-token',
      suite.vts.opts.issuedToken,
    ]);
    expect(suite.vts.requests('AuthenticationTokenRequest')).toHaveLength(1);
  });

  it('ends the attempt when the user refuses the plugin', async () => {
    suite.vts = new FakeVtsServer({ tokenPopup: 'deny' });
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await suite.vts.waitFor(() => suite.vts.closeFrames().length === 1);
    expect(suite.vts.closeFrames()[0]).toEqual({ code: 1000, reason: 'Disconnected by client' });
    expect(await store(page)).toEqual({ isConnected: false, isConnecting: false, connectionError: null });
    // A refusal by the user: the next start does not connect by itself and ask again.
    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('false');
    expect(suite.vts.requests('AuthenticationTokenRequest')).toHaveLength(1);
    await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
    expect(await page.getByRole('switch').isDisabled()).toBe(false);
  });

  it.each([
    { name: 'denied at once', options: { tokenPopup: 'deny' }, answer: null, connected: false, flag: 'false' },
    {
      name: 'denied after a wait',
      options: { tokenPopup: 'pending' },
      answer: 'deny',
      connected: false,
      flag: 'false',
    },
    {
      name: 'granted after a wait',
      options: { tokenPopup: 'pending' },
      answer: 'grant',
      connected: true,
      flag: 'true',
    },
    // Not a refusal by the user: the stored flag stays as it was.
    { name: 'answered without a token', options: { issuedToken: null }, answer: null, connected: false, flag: 'true' },
  ] as Array<{
    name: string;
    options: FakeVtsOptions;
    answer: 'grant' | 'deny' | null;
    connected: boolean;
    flag: string;
  }>)(
    'token popup $name: the attempt ends or connects, never stays connecting',
    async ({ options, answer, connected, flag }) => {
      suite.vts = new FakeVtsServer({ strict: true, ...options });
      const port = await suite.vts.start();
      const page = await open({ vts_was_connected: 'true' });
      await connectDirect(page, `ws://127.0.0.1:${port}`);
      if (answer !== null) {
        await suite.vts.waitFor(() => suite.vts.pendingPopupCount === 1);
        // While the popup is open the attempt waits for the user.
        expect(await store(page)).toEqual({ isConnected: false, isConnecting: true, connectionError: null });
        suite.vts.answerPopup(answer);
      }
      if (connected) {
        await waitConnected(page);
      } else {
        await suite.vts.waitFor(() => suite.vts.closeFrames().length === 1);
        expect(suite.vts.closeFrames()[0]).toEqual({ code: 1000, reason: 'Disconnected by client' });
        await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
        expect(await page.getByRole('switch').isDisabled()).toBe(false);
      }
      expect(await store(page)).toEqual({ isConnected: connected, isConnecting: false, connectionError: null });
      expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe(flag);
      expect(suite.vts.requests('AuthenticationTokenRequest')).toHaveLength(1);
      expect((await logs(page)).some((l) => l.text.startsWith('API Error:') && l.text.includes('requires'))).toBe(
        false,
      );
    },
  );

  it('connects automatically after a restart with the stored token', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://localhost:${port}`);
    await waitConnected(page);
    expect(await page.evaluate(() => (window as any).__h.vtsService.shouldAutoConnect())).toBe(true);

    const firstConnection = suite.vts.connectionCount;
    suite.vts.clearFrames();
    await page.reload();
    await page.waitForFunction(() => (window as any).__ready === true);
    expect(await page.evaluate(() => (window as any).__h.vtsService.getVtsUrl())).toBe(`ws://localhost:${port}`);
    expect(await page.evaluate(() => (window as any).__h.vtsService.shouldAutoConnect())).toBe(true);
    await page.evaluate(() => (window as any).__h.vtsService.connect());
    await waitConnected(page);
    // The page before the reload may still have sent a request or two on its
    // own connection: the new page's first words are on a later one.
    const second = suite.vts.frames.find((f) => f.json && f.connection > firstConnection)!;
    expect(second.json.messageType).toBe('AuthenticationRequest');
    expect(second.json.data.authenticationToken).toBe(suite.vts.opts.issuedToken);
    expect(suite.vts.requests('AuthenticationTokenRequest')).toHaveLength(0);
  });

  it.each([
    {
      name: 'flag true without a token',
      storage: { vts_was_connected: 'true' } as Record<string, string>,
      expected: false,
    },
    {
      name: 'token with flag false',
      storage: { vts_was_connected: 'false', __harness_secrets: JSON.stringify({ vts_plugin_token: 't' }) },
      expected: false,
    },
    {
      name: 'token with flag true',
      storage: { vts_was_connected: 'true', __harness_secrets: JSON.stringify({ vts_plugin_token: 't' }) },
      expected: true,
    },
  ])('shouldAutoConnect: $name', async ({ storage, expected }) => {
    const page = await open(storage);
    expect(await page.evaluate(() => (window as any).__h.vtsService.shouldAutoConnect())).toBe(expected);
  });

  it.each([
    { name: 'only a port', record: { port: '8002' }, url: 'ws://localhost:8002' },
    { name: 'older api_url form', record: { api_url: 'ws://10.0.0.5:8001' }, url: 'ws://10.0.0.5:8001' },
    { name: 'vts_url before api_url', record: { vts_url: 'ws://a:1', api_url: 'ws://b:2' }, url: 'ws://a:1' },
  ])('reads the connection record: $name', async ({ record, url }) => {
    const page = await open({ 'plugin_config.json': JSON.stringify(record) });
    expect(await page.evaluate(() => (window as any).__h.vtsService.getVtsUrl())).toBe(url);
  });
});

describe('failures while opening', () => {
  it('reports the 5-second time-out when the handshake never completes', async () => {
    const silent = await startSilentListener();
    try {
      const page = await open();
      const started = Date.now();
      connectDirect(page, `ws://127.0.0.1:${silent.port}`).catch(() => undefined); // the page may close first
      await page.getByRole('alert').waitFor({ timeout: 15000 });
      const elapsed = Date.now() - started;
      expect(elapsed).toBeGreaterThanOrEqual(4900);
      expect(await page.getByRole('alert').textContent()).toContain(
        'Connection timeout - Could not connect to VTube Studio within 5 seconds',
      );
      expect(await page.getByRole('alert').textContent()).toContain('Connection Failed');
      expect(await store(page)).toMatchObject({ isConnected: false, isConnecting: false });
    } finally {
      await silent.close();
    }
  });

  it('reports a refused connection with the cause', async () => {
    const port = await closedPort();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    const s = await store(page);
    expect(s.connectionError).toMatch(/^Failed to connect: .+/);
    expect(s.isConnecting).toBe(false);
    expect(await page.getByRole('alert').textContent()).toContain('Failed to connect: ');
  });

  it('shows the cause when the opening fails after the time-out', async () => {
    // Long after the page's 5 s limit, so that a late timer still comes first.
    const silent = await startSilentListener({ dropAfterMs: 12000 });
    try {
      const page = await open();
      connectDirect(page, `ws://127.0.0.1:${silent.port}`).catch(() => undefined); // the page may close first
      await page.getByRole('alert').waitFor({ timeout: 11000 });
      expect(await page.getByRole('alert').textContent()).toContain(
        'Connection timeout - Could not connect to VTube Studio within 5 seconds',
      );
      await expect
        .poll(() => page.getByRole('alert').textContent(), { timeout: 20000 })
        .toMatch(/Failed to connect: .+/);
      expect(await store(page)).toMatchObject({ isConnected: false, isConnecting: false });
      await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
    } finally {
      await silent.close();
    }
  });

  it('takes a socket that opens after the time-out and clears the banner on success', async () => {
    // Long after the page's 5 s limit, so that a late timer still comes first.
    suite.vts = new FakeVtsServer({ handshakeDelayMs: 12000 });
    const port = await suite.vts.start();
    const page = await open();
    connectDirect(page, `ws://127.0.0.1:${port}`).catch(() => undefined); // the page may close first
    await page.getByRole('alert').waitFor({ timeout: 11000 });
    await waitConnected(page);
    expect(await store(page)).toEqual({ isConnected: true, isConnecting: false, connectionError: null });
    expect(await page.getByRole('alert').count()).toBe(0);
  });

  it('closes a socket that opens after disconnect() without authenticating', async () => {
    suite.vts = new FakeVtsServer({ handshakeDelayMs: 400 });
    const port = await suite.vts.start();
    const page = await open();
    await page.evaluate(async (u) => {
      const s = (window as any).__h.vtsService;
      void s.connect(u);
      await s.disconnect();
    }, `ws://127.0.0.1:${port}`);
    await suite.vts.waitFor(() => suite.vts.closeFrames().length === 1);
    expect(suite.vts.closeFrames()[0]!.code).toBe(1000);
    expect(suite.vts.requests()).toHaveLength(0);
    expect(await store(page)).toMatchObject({ isConnected: false, isConnecting: false });
  });
});

describe('disconnection', () => {
  it('unsubscribes, waits, then closes with 1000 on a manual disconnect', async () => {
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    // The hotkey list is asked for after the current model and after the model list.
    await suite.vts.waitFor(() => suite.vts.requests('HotkeysInCurrentModelRequest').length === 2);
    // The Hotkeys tab asks for the expression state once the model is reported.
    await suite.vts.waitFor(() => suite.vts.requests('ExpressionStateRequest').length >= 2);
    await page.waitForTimeout(200);
    await recordSentFrames(page);
    const before = suite.vts.frames.length;
    await page.getByRole('switch', { name: 'Connected' }).click();
    await suite.vts.waitFor(() => suite.vts.closeFrames().length === 1);

    const after = suite.vts.frames.slice(before);
    const unsubs = after.filter((f) => f.json?.messageType === 'EventSubscriptionRequest');
    expect(unsubs.map((f) => f.json.data)).toEqual(SUBSCRIPTIONS.map(([e]) => ({ eventName: e, subscribe: false })));
    for (const f of unsubs) expect(f.json.requestID).toMatch(new RegExp(`^EventUnsub_${f.json.data.eventName}_\\d+$`));
    const close = after.find((f) => f.close)!;
    expect(close.close).toEqual({ code: 1000, reason: 'Disconnected by client' });
    // The page waits 100 ms after its last unsubscription before it closes; a page that did
    // not wait at all would close within a few milliseconds.
    const unsubsSent = await sentAt(page, 'EventSubscriptionRequest');
    const closedAt = await sentAt(page, 'close');
    expect(unsubsSent).toHaveLength(SUBSCRIPTIONS.length);
    expect(closedAt).toHaveLength(1);
    expect(closedAt[0]! - unsubsSent[unsubsSent.length - 1]!).toBeGreaterThanOrEqual(95);
    // The server saw them in the same order.
    expect(close.at).toBeGreaterThanOrEqual(unsubs[unsubs.length - 1]!.at);
    expect(after.filter((f) => f.json && f.json.messageType !== 'EventSubscriptionRequest')).toEqual([]);

    await page.getByRole('switch', { name: 'Disconnected' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('false');
    const texts = (await logs(page)).map((l) => l.text);
    expect(texts).toContain('VTS Service: WebSocket connection closed, updating disconnected state');
    // The hotkey buttons' timers are registered now, so their clean-up runs without a warning.
    expect(texts.some((t) => t.startsWith('Failed to cleanup hotkey timers:'))).toBe(false);
    expect(texts.some((t) => t.startsWith('EventEmitter cleanup: Removed'))).toBe(true);
  });

  it.each([
    { name: 'a close frame from VTube Studio', end: (s: FakeVtsServer) => s.closeAll(1001, 'Going away') },
    { name: 'a TCP reset', end: (s: FakeVtsServer) => s.resetAll() },
  ])('ends in Disconnected without reconnecting after $name', async ({ end }) => {
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    end(suite.vts);
    await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
    expect(await page.evaluate(() => localStorage.getItem('vts_was_connected'))).toBe('false');
    await waitLog(page, 'VTS Service: Disconnected state updated');
    await waitLog(page, '[VTS] Dependent services cleanup complete');
    await page.waitForTimeout(1500);
    expect(suite.vts.connectionCount).toBe(1);
    expect(suite.vts.requests('EventSubscriptionRequest').filter((m) => m.data.subscribe === false)).toHaveLength(0);
    expect(await page.evaluate(() => (window as any).__h.vtsService.isConnected)).toBe(false);
    expect(await page.evaluate(() => (window as any).__h.vtsService.eventNames())).toEqual([]);
  });
});

describe('requests for the back end', () => {
  it('sends a parameter batch in order and forwards each answer', async () => {
    suite.vts = new FakeVtsServer({
      parameterValues: {
        A: { value: 0.5, min: -1, max: 0, defaultValue: 0.25 },
        B: { value: 0 },
        C: {},
      },
    });
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    await page.evaluate(() =>
      (window as any).__h.emitBackendEvent('vts_parameter_monitor_batch_request', {
        parameter_names: ['A', 'B', 'C'],
        request_id: 'param_monitor_batch_1',
      }),
    );
    await suite.vts.waitFor(() => suite.vts.requests('ParameterValueRequest').length === 3);
    expect(suite.vts.requests('ParameterValueRequest').map((m) => [m.requestID, m.data])).toEqual([
      ['param_monitor_batch_1_A', { name: 'A' }],
      ['param_monitor_batch_1_B', { name: 'B' }],
      ['param_monitor_batch_1_C', { name: 'C' }],
    ]);
    await waitLog(page, '[VTS] Invalid parameter value response:');
    const forwarded = await page.evaluate(() =>
      (window as any).__h.invocations
        .filter((i: any) => i.cmd === 'handle_vts_parameter_response')
        .map((i: any) => i.args),
    );
    expect(forwarded).toEqual([
      { parameterName: 'A', value: 0.5, min: -1, max: 0, defaultValue: 0.25 },
      { parameterName: 'B', value: 0, min: 0, max: 1, defaultValue: 0 },
    ]);
  });

  // VTube Studio refuses ids over 64 characters; the back end's batch id has 33.
  it.each([
    {
      name: 'a 30-character name fits as it is',
      parameter: 'LMSKParamThirtyCharactersLong0',
      id: 'param_monitor_batch_1700000000000_LMSKParamThirtyCharactersLong0',
    },
    {
      name: 'a 31-character name is cut',
      parameter: 'LMSKParamThirtyOneCharactersLng',
      id: 'param_monitor_batch_1700000000000_LMSKParamThirtyOneCharactersLn',
    },
  ])('keeps a batch request id within 64 characters: $name', async ({ parameter, id }) => {
    suite.vts = new FakeVtsServer({
      strict: true,
      parameterValues: { [parameter]: { value: 0.75, min: 0, max: 1, defaultValue: 0 } },
    });
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    await page.evaluate(
      (name) =>
        (window as any).__h.emitBackendEvent('vts_parameter_monitor_batch_request', {
          parameter_names: [name],
          request_id: 'param_monitor_batch_1700000000000',
        }),
      parameter,
    );
    await suite.vts.waitFor(() => suite.vts.requests('ParameterValueRequest').length === 1);
    const [request] = suite.vts.requests('ParameterValueRequest');
    expect(request.requestID).toBe(id);
    expect(request.requestID).toHaveLength(64);
    expect(request.data).toEqual({ name: parameter });
    await page.waitForFunction(() =>
      (window as any).__h.invocations.some((i: any) => i.cmd === 'handle_vts_parameter_response'),
    );
    const forwarded = await page.evaluate(() =>
      (window as any).__h.invocations
        .filter((i: any) => i.cmd === 'handle_vts_parameter_response')
        .map((i: any) => i.args),
    );
    expect(forwarded).toEqual([{ parameterName: parameter, value: 0.75, min: 0, max: 1, defaultValue: 0 }]);
  });

  it('drops a batch while disconnected with one warning', async () => {
    const page = await open();
    await page.evaluate(() =>
      (window as any).__h.emitBackendEvent('vts_parameter_monitor_batch_request', {
        parameter_names: ['A', 'B', 'C'],
        request_id: 'param_monitor_batch_2',
      }),
    );
    const warnings = (await logs(page)).filter(
      (l) => l.text === '[VTS] Cannot request parameter values: not connected',
    );
    expect(warnings).toHaveLength(1);
  });

  it.each([
    {
      name: 'hotkey',
      request: { type: 'trigger_vts_hotkey', data: { hotkey_id: 'hk-wave' } },
      expected: { messageType: 'HotkeyTriggerRequest', data: { hotkeyID: 'hk-wave' } },
    },
    {
      name: 'model change',
      request: { type: 'trigger_vts_model_change', data: { model_id: 'model-basil-0002' } },
      expected: { messageType: 'ModelLoadRequest', data: { modelID: 'model-basil-0002' } },
    },
    {
      name: 'model move with size only',
      request: { type: 'trigger_vts_model_move', data: { size: 12 } },
      expected: {
        messageType: 'MoveModelRequest',
        data: { timeInSeconds: 0.2, valuesAreRelativeToModel: false, size: 12 },
      },
    },
    {
      name: 'model move with every field',
      request: {
        type: 'trigger_vts_model_move',
        data: {
          timeInSeconds: 1,
          valuesAreRelativeToModel: true,
          positionX: 0.5,
          positionY: -0.5,
          rotation: 90,
          size: -20,
        },
      },
      expected: {
        messageType: 'MoveModelRequest',
        data: {
          timeInSeconds: 1,
          valuesAreRelativeToModel: true,
          positionX: 0.5,
          positionY: -0.5,
          rotation: 90,
          size: -20,
        },
      },
    },
  ])("carries out the back end's $name request", async ({ request, expected }) => {
    const port = await suite.vts.start();
    const page = await open();
    await connectDirect(page, `ws://127.0.0.1:${port}`);
    await waitConnected(page);
    await page.evaluate((r) => (window as any).__h.emitBackendEvent('vts_request', r), request);
    await suite.vts.waitFor(() => suite.vts.requests(expected.messageType).length > 0);
    expect(suite.vts.requests(expected.messageType)[0].data).toEqual(expected.data);
  });
});
