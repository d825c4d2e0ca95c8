import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { buildParameterMessage, parameterListOf, VTSParameterService } from './vtsParameterService';

const NOW = 1_700_000_000_123;

describe('buildParameterMessage', () => {
  it.each([
    {
      name: 'create',
      payload: {
        type: 'create_custom_parameter',
        data: { default_value: 0, explanation: 'e', max: 1, min: -1, parameter_name: 'P' },
      },
      expected: {
        requestID: `CreateCustomParam_${NOW}`,
        messageType: 'ParameterCreationRequest',
        data: { parameterName: 'P', explanation: 'e', min: -1, max: 1, defaultValue: 0 },
      },
    },
    {
      name: 'inject with absent, null and zero weights and a face_found per element',
      payload: {
        type: 'inject_parameter_values',
        data: {
          parameter_values: [
            { id: 'A', value: 0.3, weight: 0.25, face_found: true },
            { id: 'B', value: 1, weight: 0 },
            { id: 'C', value: 2, weight: null },
            { id: 'D', value: 3 },
          ],
        },
      },
      expected: {
        requestID: `InjectParams_${NOW}`,
        messageType: 'InjectParameterDataRequest',
        data: {
          faceFound: false,
          mode: 'set',
          parameterValues: [
            { id: 'A', value: 0.3, weight: 0.25 },
            { id: 'B', value: 1, weight: 1 },
            { id: 'C', value: 2, weight: 1 },
            { id: 'D', value: 3, weight: 1 },
          ],
        },
      },
    },
    {
      name: 'inject_parameter_data with an empty mode',
      payload: { type: 'inject_parameter_data', data: { face_found: true, mode: '', parameter_values: [] } },
      expected: {
        requestID: `InjectParams_${NOW}`,
        messageType: 'InjectParameterDataRequest',
        data: { faceFound: true, mode: 'set', parameterValues: [] },
      },
    },
    {
      name: 'delete',
      payload: { type: 'delete_custom_parameter', data: { parameter_name: 'P' } },
      expected: {
        requestID: `DeleteCustomParam_${NOW}`,
        messageType: 'ParameterDeletionRequest',
        data: { parameterName: 'P' },
      },
    },
    {
      name: 'list',
      payload: { type: 'get_parameter_list', data: {} },
      expected: { requestID: `GetParams_${NOW}`, messageType: 'InputParameterListRequest', data: {} },
    },
  ])('$name', ({ payload, expected }) => {
    const message = buildParameterMessage(payload, NOW);
    expect(message).toEqual({ apiName: 'VTubeStudioPublicAPI', apiVersion: '1.0', ...expected });
    // The wire order of the envelope and of the data keys.
    expect(Object.keys(message!)).toEqual(['apiName', 'apiVersion', 'requestID', 'messageType', 'data']);
    expect(Object.keys(message!.data)).toEqual(Object.keys(expected.data));
  });

  it('leaves out data keys the request lacks and ignores unknown types', () => {
    expect(
      buildParameterMessage({ type: 'create_custom_parameter', data: { parameter_name: 'P' } }, NOW)?.data,
    ).toEqual({ parameterName: 'P' });
    expect(buildParameterMessage({ type: 'something_else', data: {} }, NOW)).toBeNull();
  });

  it('refuses an inject request without parameter_values', () => {
    expect(() => buildParameterMessage({ type: 'inject_parameter_values', data: {} }, NOW)).toThrow();
  });
});

describe('parameterListOf', () => {
  it.each([
    {
      name: 'parameterList when present',
      data: { parameterList: [{ name: 'A', value: 1, min: 0, max: 2, defaultValue: 0 }] },
      expected: [{ name: 'A', added_by: 'VTS', value: 1, min: 0, max: 2, default_value: 0 }],
    },
    {
      name: "VTube Studio's own answer, custom parameters first",
      data: {
        defaultParameters: [{ name: 'FaceAngleX', addedBy: '', value: 0, min: -30, max: 30, defaultValue: 0 }],
        customParameters: [{ name: 'LMSK_X', addedBy: 'Lumisk', value: 0.5, min: 0, max: 1, defaultValue: 0 }],
      },
      expected: [
        { name: 'LMSK_X', added_by: 'Lumisk', value: 0.5, min: 0, max: 1, default_value: 0 },
        { name: 'FaceAngleX', added_by: 'VTS', value: 0, min: -30, max: 30, default_value: 0 },
      ],
    },
    { name: 'an empty list clears', data: { parameterList: [] }, expected: [] },
    { name: 'no list at all', data: { other: 1 }, expected: null },
  ])('$name', ({ data, expected }) => {
    expect(parameterListOf(data)).toEqual(expected);
  });
});

describe('VTSParameterService', () => {
  let bridge: FakeBridge;
  const makeStore = () => create<{ isConnected: boolean; other: number }>()(() => ({ isConnected: false, other: 0 }));
  let store = makeStore();
  let sent: string[];
  let connected: boolean;
  let socketPresent: boolean;
  const client = {
    get isConnected() {
      return connected;
    },
    sendText: async (text: string) => {
      if (!socketPresent) return false;
      sent.push(text);
      return true;
    },
  };

  beforeEach(() => {
    bridge = new FakeBridge()
      .handle('initialize_parameter_manager', () => null)
      .handle('set_parameter_connection_status', () => null)
      .handle('update_parameter_list_from_vts', () => null);
    setBridge(bridge);
    sent = [];
    connected = true;
    socketPresent = true;
    store = makeStore();
  });
  afterEach(() => vi.restoreAllMocks());

  it('initializes the back end first, then relays requests while connected', async () => {
    const relay = new VTSParameterService(client, store);
    await relay.initialize();
    expect(bridge.calls[0]).toEqual({ cmd: 'initialize_parameter_manager', args: undefined });
    bridge.emit('vts_parameter_request', { type: 'get_parameter_list', data: {} });
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    const message = JSON.parse(sent[0] ?? '');
    expect(message.messageType).toBe('InputParameterListRequest');
    expect(message.requestID).toMatch(/^GetParams_\d+$/);
    relay.cleanup();
  });

  it('drops requests silently while disconnected or without a socket', async () => {
    const relay = new VTSParameterService(client, store);
    await relay.initialize();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    connected = false;
    await relay.handleParameterRequest({ type: 'get_parameter_list', data: {} });
    connected = true;
    socketPresent = false;
    await relay.handleParameterRequest({ type: 'get_parameter_list', data: {} });
    expect(sent).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
    relay.cleanup();
  });

  it('logs a malformed request and goes on', async () => {
    const relay = new VTSParameterService(client, store);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await relay.handleParameterRequest({ type: 'inject_parameter_values', data: {} });
    expect(errors.mock.calls[0]?.[0]).toBe('Error handling parameter request:');
    expect(sent).toEqual([]);
  });

  it.each([
    { name: 'a list request without data', payload: { type: 'get_parameter_list' } },
    { name: 'a create request without data', payload: { type: 'create_custom_parameter' } },
    { name: 'a delete request whose data is null', payload: { type: 'delete_custom_parameter', data: null } },
    { name: 'an inject request whose data is an array', payload: { type: 'inject_parameter_data', data: [] } },
    {
      name: 'a create request with a min given as text',
      payload: { type: 'create_custom_parameter', data: { parameter_name: 'P', min: '0', max: 1 } },
    },
    {
      name: 'a delete request with a numeric name',
      payload: { type: 'delete_custom_parameter', data: { parameter_name: 7 } },
    },
    {
      name: 'an inject request with a numeric mode',
      payload: { type: 'inject_parameter_values', data: { mode: 5, parameter_values: [] } },
    },
    {
      name: 'an inject request with face_found as text',
      payload: { type: 'inject_parameter_data', data: { face_found: 'yes', parameter_values: [] } },
    },
    {
      name: 'an inject value given as text',
      payload: { type: 'inject_parameter_values', data: { parameter_values: [{ id: 'A', value: '0.5' }] } },
    },
    {
      name: 'an inject weight given as text',
      payload: { type: 'inject_parameter_values', data: { parameter_values: [{ id: 'A', value: 1, weight: '1' }] } },
    },
    {
      name: 'an inject element that is not an object',
      payload: { type: 'inject_parameter_values', data: { parameter_values: [0.5] } },
    },
  ])('logs and drops $name', async ({ payload }) => {
    const relay = new VTSParameterService(client, store);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await relay.handleParameterRequest(payload);
    expect(errors).toHaveBeenCalledOnce();
    expect(errors.mock.calls[0]?.[0]).toBe('Error handling parameter request:');
    expect(errors.mock.calls[0]?.[1]).toBeInstanceOf(Error);
    expect(sent).toEqual([]);
  });

  it('sends the values of a well-formed inject request exactly as given', async () => {
    const relay = new VTSParameterService(client, store);
    await relay.handleParameterRequest({
      type: 'inject_parameter_values',
      data: {
        face_found: null,
        mode: 'add',
        parameter_values: [
          { id: 'A', value: null, weight: null, face_found: null },
          { id: 'B', value: -0.125, weight: 0.5 },
        ],
      },
    });
    expect(JSON.parse(sent[0] ?? '{}').data).toEqual({
      faceFound: false,
      mode: 'add',
      parameterValues: [
        { id: 'A', value: null, weight: 1 },
        { id: 'B', value: -0.125, weight: 0.5 },
      ],
    });
  });

  it('pushes every store change once, even after several starts', async () => {
    const relay = new VTSParameterService(client, store);
    await relay.initialize();
    relay.cleanup();
    await relay.initialize();
    expect(bridge.callsOf('set_parameter_connection_status')).toEqual([]);
    store.setState({ isConnected: true });
    store.setState({ other: 1 });
    await vi.waitFor(() =>
      expect(bridge.callsOf('set_parameter_connection_status')).toEqual([{ connected: true }, { connected: true }]),
    );
  });

  it('does not listen when the back end refuses to start', async () => {
    bridge.handle('initialize_parameter_manager', () => {
      throw 'Failed';
    });
    const relay = new VTSParameterService(client, store);
    await expect(relay.initialize()).rejects.toBe('Failed');
    bridge.emit('vts_parameter_request', { type: 'get_parameter_list', data: {} });
    await new Promise((r) => setTimeout(r, 10));
    expect(sent).toEqual([]);
  });

  it('hands parameter lists to the back end and only logs the other answers', async () => {
    const relay = new VTSParameterService(client, store);
    const logs = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    relay.handleVTSResponse('InputParameterListResponse', {
      customParameters: [{ name: 'A', addedBy: 'Lumisk', value: 0, min: 0, max: 1, defaultValue: 0 }],
      defaultParameters: [],
    });
    relay.handleVTSResponse('InputParameterListResponse', { modelLoaded: false });
    relay.handleVTSResponse('ParameterCreationResponse', { parameterName: 'A' });
    relay.handleVTSResponse('ParameterDeletionResponse', { parameterName: 'A' });
    relay.handleVTSResponse('InjectParameterDataResponse', {});
    await vi.waitFor(() =>
      expect(bridge.callsOf('update_parameter_list_from_vts')).toEqual([
        { parameters: [{ name: 'A', added_by: 'Lumisk', value: 0, min: 0, max: 1, default_value: 0 }] },
      ]),
    );
    expect(logs.mock.calls.map((c) => c[0])).toEqual([
      'Parameter created successfully:',
      'Parameter deleted successfully:',
    ]);
  });
});
