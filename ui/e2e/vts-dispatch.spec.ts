// What the client does with each incoming message, its awaited requests, and
// the order in which it starts and stops the areas that depend on it.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';
import { FakeVtsServer } from './fake-vts/server';

const suite = browserSuite();

const CLIENT_EVENTS = [
  'hotkeysUpdated',
  'expressionsUpdated',
  'animationStateUpdated',
  'hotkeyTriggered',
  'modelLoaded',
  'modelLoadFailed',
  'modelPositionUpdated',
  'modelMoved',
  'trackingStatusChanged',
  'postProcessingUpdated',
  'postProcessingEvent',
  'itemEvent',
  'artMeshListUpdated',
  'apiError',
  'message',
];

// A server of the test's own takes the place of the default one, so that it is stopped too.
async function connected(own?: FakeVtsServer): Promise<Page> {
  if (own) suite.vts = own;
  const server = suite.vts;
  const port = await server.start();
  const page = await suite.open();
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
  await server.waitFor(() => server.requests('HotkeysInCurrentModelRequest').length === 2);
  // The Hotkeys tab asks for the expression state once the model is reported
  // and reacts to events itself; the client's own answers to a message are
  // watched from another tab.
  await server.waitFor(() => server.requests('ExpressionStateRequest').length >= 2);
  // The tab asks for the model as it opens, at once and 50 ms later: let
  // those requests in before a test counts what its own message sets off.
  const asked = server.requests('CurrentModelRequest').length;
  await page.getByRole('tab', { name: 'Positions' }).click();
  await server.waitFor(() => server.requests('CurrentModelRequest').length >= asked + 2);
  await server.waitQuiet();
  return page;
}

async function recordEvents(page: Page): Promise<void> {
  await page.evaluate((names) => {
    const w = window as any;
    w.__events = [];
    for (const name of names) {
      w.__h.vtsService.on(name, (...args: unknown[]) => {
        // "message" is the envelope; keep its type only.
        w.__events.push([name, name === 'message' ? (args[0] as any).messageType : args[0]]);
      });
    }
  }, CLIENT_EVENTS);
}

const events = (page: Page): Promise<Array<[string, unknown]>> => page.evaluate(() => (window as any).__events);

describe('incoming messages', () => {
  const position = { positionX: 0.5, positionY: -0.25, rotation: 12, size: -30 };
  it.each([
    {
      name: 'a moved model',
      type: 'ModelMovedEvent',
      data: { modelID: 'm', modelName: 'Aurora', modelPosition: position },
      events: [
        ['modelPositionUpdated', position],
        ['modelMoved', position],
      ],
      requests: [],
    },
    {
      name: 'a moved model without size',
      type: 'ModelMovedEvent',
      data: { modelID: 'm', modelName: 'Aurora', modelPosition: { positionX: 0, positionY: 0, rotation: 0 } },
      events: [],
      requests: [],
    },
    {
      name: 'a tracking change',
      type: 'TrackingStatusChangedEvent',
      data: { faceFound: true, leftHandFound: false, rightHandFound: true, extra: 1 },
      events: [['trackingStatusChanged', { faceFound: true, leftHandFound: false, rightHandFound: true }]],
      requests: [],
    },
    {
      name: 'a tracking change with a text flag',
      type: 'TrackingStatusChangedEvent',
      data: { faceFound: 'yes', leftHandFound: false, rightHandFound: true },
      events: [],
      requests: [],
    },
    {
      name: 'a model unloaded',
      type: 'ModelLoadedEvent',
      data: { modelLoaded: false, modelName: 'x', modelID: 'y' },
      events: [],
      requests: [],
    },
    {
      name: 'a model loaded',
      type: 'ModelLoadedEvent',
      data: { modelLoaded: true, modelName: 'Basil', modelID: 'model-basil-0002' },
      events: [['modelLoaded', { modelLoaded: true, modelName: 'Basil', modelId: 'model-basil-0002' }]],
      requests: ['CurrentModelRequest', 'ExpressionStateRequest'],
    },
    {
      name: 'a triggered hotkey',
      type: 'HotkeyTriggeredEvent',
      data: { hotkeyID: 'hk-wave', hotkeyTriggeredByAPI: false },
      events: [['hotkeyTriggered', { hotkeyID: 'hk-wave', hotkeyTriggeredByAPI: false }]],
      requests: ['ExpressionStateRequest'],
    },
    {
      name: 'an item event',
      type: 'ItemEvent',
      data: {
        itemEventType: 'Added',
        itemInstanceID: 'i1',
        itemFileName: 'hat.png',
        itemPosition: { x: 1, y: 2 },
        extra: 3,
      },
      events: [
        [
          'itemEvent',
          { itemEventType: 'Added', itemInstanceID: 'i1', itemFileName: 'hat.png', itemPosition: { x: 1, y: 2 } },
        ],
      ],
      requests: [],
    },
    {
      name: 'an art-mesh list without fields',
      type: 'ArtMeshListResponse',
      data: {},
      events: [
        [
          'artMeshListUpdated',
          { modelLoaded: false, numberOfArtMeshNames: 0, numberOfArtMeshTags: 0, artMeshNames: [], artMeshTags: [] },
        ],
        ['message', 'ArtMeshListResponse'],
      ],
      requests: [],
    },
    {
      name: 'an effects list',
      type: 'PostProcessingListResponse',
      data: {
        postProcessingSupported: true,
        postProcessingActive: false,
        postProcessingEffects: [{ effectID: 'Bloom' }],
      },
      events: [
        [
          'postProcessingUpdated',
          {
            effects: [{ effectID: 'Bloom' }],
            supported: true,
            active: false,
            fullData: {
              postProcessingSupported: true,
              postProcessingActive: false,
              postProcessingEffects: [{ effectID: 'Bloom' }],
            },
          },
        ],
      ],
      requests: [],
    },
    {
      name: 'an animation',
      type: 'ModelAnimationEvent',
      data: { animationName: 'idle', animationEventType: 'Start', animationLength: 2, isIdleAnimation: true },
      events: [
        ['animationStateUpdated', { name: 'idle', eventType: 'Start', animationLength: 2, isIdleAnimation: true }],
      ],
      requests: [],
    },
    {
      name: 'an animation without its length',
      type: 'ModelAnimationEvent',
      data: { animationName: 'idle', animationEventType: 'Start', isIdleAnimation: true },
      events: [],
      requests: [],
    },
    {
      name: 'a changed model configuration',
      type: 'ModelConfigChangedEvent',
      data: { modelID: 'model-aurora-0001' },
      events: [],
      requests: ['HotkeysInCurrentModelRequest'],
    },
    {
      name: 'the same current model again',
      type: 'CurrentModelResponse',
      data: { modelName: 'Aurora', modelID: 'model-aurora-0001' },
      events: [],
      requests: [],
    },
    {
      name: 'a new current model',
      type: 'CurrentModelResponse',
      data: { modelName: 'Basil', modelID: 'model-basil-0002' },
      events: [],
      requests: ['HotkeysInCurrentModelRequest'],
    },
  ])('$name', async ({ type, data, events: expectedEvents, requests }) => {
    const page = await connected();
    // Only the broadcast message's own effects count: follow-up requests stay unanswered.
    suite.vts.opts.silentTypes = ['CurrentModelRequest', 'ExpressionStateRequest', 'HotkeysInCurrentModelRequest'];
    await recordEvents(page);
    const before = suite.vts.frames.length;
    suite.vts.broadcast(type, data as Record<string, unknown>);
    // What the message sets off comes when the page gets to it; then nothing more may follow.
    await expect.poll(async () => (await events(page)).length).toBeGreaterThanOrEqual(expectedEvents.length);
    await suite.vts.waitFor(() => suite.vts.frames.length - before >= requests.length);
    await page.waitForTimeout(300);
    expect(await events(page)).toEqual(expectedEvents);
    expect(suite.vts.frames.slice(before).map((f) => f.json?.messageType)).toEqual(requests);
  });

  it.each([
    {
      name: 'a refused model load',
      id: 'ModelLoad_1',
      message: 'No model with this ID found.',
      events: ['apiError', 'modelLoadFailed', 'message'],
      level: 'error',
    },
    {
      name: 'deleting a parameter that does not exist',
      id: 'DeleteCustomParam_1',
      message: 'Parameter could not be deleted because no custom parameter with this name exists.',
      events: ['message'],
      level: 'debug',
    },
    { name: 'any other request', id: 'Lumisk_1', message: 'Oops.', events: ['apiError', 'message'], level: 'error' },
    // The id names the model-loaded event, but it is no model load.
    {
      name: 'a subscription to the model-loaded event',
      id: 'EventSub_ModelLoadedEvent_1',
      message: 'Event subscription failed.',
      events: ['apiError', 'message'],
      level: 'error',
    },
  ])('an error answer to $name', async ({ id, message, events: names, level }) => {
    const page = await connected();
    await recordEvents(page);
    suite.vts.broadcast('APIError', { errorID: 1, message }, id);
    await expect.poll(async () => (await events(page)).length).toBeGreaterThanOrEqual(names.length);
    await page.waitForTimeout(200);
    expect((await events(page)).map(([n]) => n)).toEqual(names);
    const lines = await page.evaluate(() => (window as any).__h.logs);
    expect(lines.some((l: any) => l.level === level && l.text.includes(message))).toBe(true);
    expect(await page.evaluate(() => (window as any).__h.useVtsConnectionStore.getState().isConnected)).toBe(true);
  });

  it('keeps the hotkey lists of every model and survives bad frames', async () => {
    const page = await connected();
    await recordEvents(page);
    suite.vts.broadcast('HotkeysInCurrentModelResponse', { modelID: 'a', availableHotkeys: [{ hotkeyID: '1' }] });
    suite.vts.broadcast('HotkeysInCurrentModelResponse', { modelID: 'b', availableHotkeys: [{ hotkeyID: '2' }] });
    suite.vts.broadcast('HotkeysInCurrentModelResponse', { modelID: 'c' });
    const updatesIn = async () => (await events(page)).filter(([n]) => n === 'hotkeysUpdated').length;
    await expect.poll(updatesIn).toBeGreaterThanOrEqual(2);
    await page.waitForTimeout(200);
    const updates = (await events(page)).filter(([n]) => n === 'hotkeysUpdated');
    expect(updates).toHaveLength(2);
    expect(updates[1]![1]).toMatchObject({ a: [{ hotkeyID: '1' }], b: [{ hotkeyID: '2' }] });
    expect(updates[1]![1]).not.toHaveProperty('c');
  });
});

describe('awaited requests', () => {
  it('matches two requests of one type made at once to their own answers', async () => {
    const page = await connected();
    const ids = await page.evaluate(async () => {
      const s = (window as any).__h.vtsService;
      const [a, b] = await Promise.all([s.requestArtMeshList(), s.requestArtMeshList()]);
      return [a.requestID, b.requestID, s.listenerCount('message')];
    });
    const sent = suite.vts.requests('ArtMeshListRequest').map((m) => m.requestID);
    expect(sent).toHaveLength(2);
    expect(new Set(sent).size).toBe(2);
    expect(ids.slice(0, 2).sort()).toEqual([...sent].sort());
    for (const id of sent) expect(id).toMatch(/^ArtMeshListRequest_\d+_\d+$/);
    expect(ids[2]).toBe(0);
  });

  it('fails after 10 s without an answer and leaves no listener', async () => {
    const page = await connected(new FakeVtsServer({ silentTypes: ['ArtMeshListRequest'] }));
    const outcome = await page.evaluate(async () => {
      const s = (window as any).__h.vtsService;
      const started = performance.now();
      try {
        await s.requestArtMeshList();
        return { error: null, elapsed: 0, listeners: -1 };
      } catch (error) {
        return {
          error: (error as Error).message,
          elapsed: performance.now() - started,
          listeners: s.listenerCount('message'),
        };
      }
    });
    expect(outcome.error).toBe('Request ArtMeshListRequest timed out');
    expect(outcome.elapsed).toBeGreaterThanOrEqual(9990);
    expect(outcome.listeners).toBe(0);
  });

  it('refuses without a socket', async () => {
    const page = await suite.open();
    const error = await page.evaluate(() =>
      (window as any).__h.vtsService.requestArtMeshList().then(
        () => null,
        (e: Error) => e.message,
      ),
    );
    expect(error).toBe('WebSocket is not connected');
  });
});

describe('dependent areas', () => {
  // Stand-ins for the areas of later issues record what the client asks of them.
  async function provideAreas(page: Page, opts: { deactivateMs: number }) {
    await page.evaluate(({ deactivateMs }) => {
      const w = window as any;
      const steps: Array<[string, number]> = [];
      w.__steps = steps;
      const mark = (s: string) => steps.push([s, performance.now()]);
      const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
      const source = (name: string) => ({
        isMonitoring: () => false,
        startMonitoring: async () => mark(`start ${name}`),
      });
      w.__h.commandAnswers.set('start_obs_connection', () => null);
      w.__h.deps.provideVtsDependents({
        loadParameterRelay: async () => ({
          initialize: async () => {
            mark('relay initialize begins');
            await wait(300);
            mark('relay initialize ends');
          },
          cleanup: () => mark('relay cleanup'),
          handleVTSResponse: (type: string) => mark(`relay ${type}`),
        }),
        modelControl: {
          initializeModelControlStore: () => mark('model control'),
          cleanupEventHandlers: () => mark('model control cleanup'),
        },
        graph: {
          activateGraph: async () => mark('graph activate'),
          deactivateGraph: async () => {
            mark('graph deactivate begins');
            await wait(deactivateMs);
            mark('graph deactivate ends');
          },
        },
        obs: {
          getConnectionSettings: async () => ({ host: 'localhost', port: 4455, password: null }),
          hasBeenConnected: () => false,
        },
        twitch: {
          isEventSubEnabled: () => true,
          getEventSubCredentials: async () => null,
          eventSubStarted: () => undefined,
          eventSubStopped: () => undefined,
          isSignedInWithToken: async () => false,
        },
        loadParameterSources: async () => ({
          controllerSettings: {
            isGamepadEnabled: () => true,
            isHardwareEnabled: () => false,
            isTimeEnabled: () => true,
            isAudioEnabled: () => true,
          },
          gamepad: source('gamepad'),
          hardware: source('hardware'),
          time: source('time'),
          audio: { isMonitoring: () => true, startMonitoring: async () => mark('start audio') },
        }),
        manualControl: { loadControllers: async () => mark('controllers') },
      });
    }, opts);
  }

  const steps = (page: Page): Promise<string[]> =>
    page.evaluate(() => (window as any).__steps.map(([s]: [string]) => s));

  it('starts the sources only after the relay has initialised, in their order', async () => {
    const port = await suite.vts.start();
    const page = await suite.open();
    await provideAreas(page, { deactivateMs: 0 });
    await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
    await page.waitForFunction(() => (window as any).__steps.some(([s]: [string]) => s === 'controllers'));
    await page.waitForFunction(() =>
      (window as any).__h.logs.some((l: any) => l.text === '[VTS] Dependent services initialization complete'),
    );
    const order = await steps(page);
    expect(order.indexOf('relay initialize ends')).toBeLessThan(order.indexOf('start gamepad'));
    expect(order.filter((s) => s.startsWith('start '))).toEqual(['start gamepad', 'start time']);
    expect(order.indexOf('model control')).toBeGreaterThan(order.indexOf('relay initialize ends'));
    expect(order.indexOf('graph activate')).toBeGreaterThan(order.indexOf('model control'));
    const invoked = await page.evaluate(() =>
      (window as any).__h.invocations.filter((i: any) => !i.cmd.startsWith('plugin:')),
    );
    expect(invoked).toContainEqual({
      cmd: 'start_obs_connection',
      args: { host: 'localhost', port: 4455, password: null },
    });
    const lines: string[] = await page.evaluate(() => (window as any).__h.logs.map((l: any) => l.text));
    expect(lines).toContain('[VTS] Twitch EventSub not authenticated, skipping');
    expect(lines).toContain('VTS Service: Auto-activation completed');

    // Parameter answers reach the relay.
    suite.vts.broadcast('ParameterCreationResponse', { parameterName: 'LMSK_X' });
    await page.waitForFunction(() =>
      (window as any).__steps.some(([s]: [string]) => s === 'relay ParameterCreationResponse'),
    );
  });

  it('waits for a running clean-up before starting the areas again', async () => {
    const port = await suite.vts.start();
    const page = await suite.open();
    await provideAreas(page, { deactivateMs: 700 });
    const url = `ws://127.0.0.1:${port}`;
    await page.evaluate((u) => (window as any).__h.vtsService.connect(u), url);
    await page.waitForFunction(() => (window as any).__steps.some(([s]: [string]) => s === 'graph activate'));
    // A close from VTube Studio starts the clean-up in the background; connect again at once.
    suite.vts.closeAll(1000, 'bye');
    await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
    await page.evaluate((u) => (window as any).__h.vtsService.connect(u), url);
    await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
    await page.waitForFunction(
      () => (window as any).__steps.filter(([s]: [string]) => s === 'graph activate').length === 2,
      null,
      { timeout: 5000 },
    );
    const order = await steps(page);
    const secondRelay = order.lastIndexOf('relay initialize begins');
    expect(secondRelay).toBeGreaterThan(order.indexOf('graph deactivate ends'));
    expect(order.indexOf('relay cleanup')).toBeLessThan(secondRelay);
  });
});
