// The parameter relay between the back end and VTube Studio, on the wire: what
// the fake server receives for each back-end request and what the back end is
// told in return.
import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { browserSuite } from './fake-vts/browser';

const suite = browserSuite();

const RELAY_COMMANDS = [
  'initialize_parameter_manager',
  'set_parameter_connection_status',
  'update_parameter_list_from_vts',
];

let page: Page;

beforeEach(async () => {
  const port = await suite.vts.start();
  page = await suite.open();
  await page.evaluate((commands) => {
    const w = window as any;
    for (const cmd of commands) w.__h.commandAnswers.set(cmd, () => null);
  }, RELAY_COMMANDS);
  // A script text, so that the test runner leaves the page's own import alone.
  await page.evaluate("import('/src/parameterRelay/register.ts')");
  await page.evaluate((u) => (window as any).__h.vtsService.connect(u), `ws://127.0.0.1:${port}`);
  await page.waitForFunction(() => (window as any).__h.useVtsConnectionStore.getState().isConnected);
  await page.waitForFunction(() =>
    (window as any).__h.invocations.some((i: any) => i.cmd === 'initialize_parameter_manager'),
  );
});

const relayCalls = (p: Page): Promise<Array<{ cmd: string; args: any }>> =>
  p.evaluate(
    (commands) => (window as any).__h.invocations.filter((i: any) => commands.includes(i.cmd)),
    RELAY_COMMANDS,
  );

const emit = (type: string, data: unknown) =>
  page.evaluate(([t, d]) => (window as any).__h.emitBackendEvent('vts_parameter_request', { type: t, data: d }), [
    type,
    data,
  ] as const);

describe('parameter relay', () => {
  it('starts the back end registry before any other relay call', async () => {
    const calls = await relayCalls(page);
    expect(calls[0]?.cmd).toBe('initialize_parameter_manager');
  });

  it('sends one creation request per back-end create', async () => {
    await emit('create_custom_parameter', {
      default_value: 0,
      explanation: 'test',
      max: 1,
      min: 0,
      parameter_name: 'LMSK_Test',
    });
    await suite.vts.waitFor(() => suite.vts.requests('ParameterCreationRequest').length === 1);
    await page.waitForTimeout(100);
    const [request] = suite.vts.requests('ParameterCreationRequest');
    expect(suite.vts.requests('ParameterCreationRequest')).toHaveLength(1);
    expect(request.requestID).toMatch(/^CreateCustomParam_\d+$/);
    expect(request.data).toEqual({ parameterName: 'LMSK_Test', explanation: 'test', min: 0, max: 1, defaultValue: 0 });
  });

  it('hands VTube Studio parameter lists to the back end', async () => {
    await emit('get_parameter_list', {});
    await suite.vts.waitFor(() => suite.vts.requests('InputParameterListRequest').length === 1);
    await page.waitForFunction(() =>
      (window as any).__h.invocations.some((i: any) => i.cmd === 'update_parameter_list_from_vts'),
    );
    expect(suite.vts.requests('InputParameterListRequest')).toHaveLength(1);
    const update = (await relayCalls(page)).find((c) => c.cmd === 'update_parameter_list_from_vts');
    expect(update?.args).toEqual({
      parameters: [
        { name: 'LMSK_Test', added_by: 'Lumisk', value: 0.25, min: 0, max: 1, default_value: 0 },
        { name: 'FaceAngleX', added_by: 'VTS', value: 0, min: -30, max: 30, default_value: 0 },
      ],
    });
  });

  it('pushes the disconnection and drops requests while disconnected', async () => {
    await page.evaluate(() => (window as any).__h.vtsService.disconnect());
    await page.waitForFunction(() => !(window as any).__h.useVtsConnectionStore.getState().isConnected);
    const before = suite.vts.requests().length;
    await emit('get_parameter_list', {});
    await page.waitForTimeout(100);
    expect(suite.vts.requests().length).toBe(before);
    const statuses = (await relayCalls(page)).filter((c) => c.cmd === 'set_parameter_connection_status');
    expect(statuses.at(-1)?.args).toEqual({ connected: false });
  });
});
