import { describe, expect, it } from 'vitest';
import { formatWebSocketUrl, isValidVtsHost, portOfUrl } from './address';
import { MAX_REQUEST_ID_LENGTH, buildEnvelope, requestIds } from './protocol';

// The back end's batch id form: "param_monitor_batch_" and milliseconds, 33 characters.
const BATCH = 'param_monitor_batch_1700000000000';

describe('envelope', () => {
  it('writes its keys in the wire order with {} for absent data', () => {
    const text = JSON.stringify(buildEnvelope('HotkeyTriggerRequest', undefined, 'Lumisk_1'));
    expect(text).toBe(
      '{"apiName":"VTubeStudioPublicAPI","apiVersion":"1.0","requestID":"Lumisk_1","messageType":"HotkeyTriggerRequest","data":{}}',
    );
  });
});

describe('request ids', () => {
  it.each([
    { name: 'plain', id: requestIds.plain(1700000000123), expected: 'Lumisk_1700000000123' },
    { name: 'model load', id: requestIds.modelLoad(5), expected: 'ModelLoad_5' },
    { name: 'subscription', id: requestIds.subscribe('ItemEvent', 5), expected: 'EventSub_ItemEvent_5' },
    { name: 'unsubscription', id: requestIds.unsubscribe('ItemEvent', 5), expected: 'EventUnsub_ItemEvent_5' },
    {
      name: 'batch parameter',
      id: requestIds.batchParameter('param_monitor_batch_9', 'A'),
      expected: 'param_monitor_batch_9_A',
    },
    {
      name: 'single parameter',
      id: requestIds.singleParameter('FaceAngleX', 5),
      expected: 'param_request_FaceAngleX_5',
    },
    // VTube Studio refuses ids over 64 characters: the name part is cut, nothing else.
    {
      name: 'batch parameter with a 31-character name',
      id: requestIds.batchParameter(BATCH, 'N'.repeat(31)),
      expected: `${BATCH}_${'N'.repeat(30)}`,
    },
    {
      name: 'single parameter with a long name keeps its time',
      id: requestIds.singleParameter('N'.repeat(60), 1700000000000),
      expected: `param_request_${'N'.repeat(36)}_1700000000000`,
    },
    {
      name: 'a cut that would split a surrogate pair',
      id: requestIds.batchParameter(BATCH, `${'N'.repeat(29)}\u{1F600}x`),
      expected: `${BATCH}_${'N'.repeat(29)}`,
    },
    {
      name: 'a batch id that alone is too long',
      id: requestIds.batchParameter('b'.repeat(70), 'A'),
      expected: 'b'.repeat(64),
    },
  ])('$name', ({ id, expected }) => {
    expect(id).toBe(expected);
    expect(id.length).toBeLessThanOrEqual(MAX_REQUEST_ID_LENGTH);
  });

  it('keeps awaited ids of one type in one millisecond apart', () => {
    const a = requestIds.awaited('ArtMeshListRequest', 42);
    const b = requestIds.awaited('ArtMeshListRequest', 42);
    expect(a).toMatch(/^ArtMeshListRequest_42_\d+$/);
    expect(b).toMatch(/^ArtMeshListRequest_42_\d+$/);
    expect(a).not.toBe(b);
  });
});

describe('address normalisation', () => {
  it.each([
    { input: '192.168.1.20', url: 'ws://192.168.1.20:8001' },
    { input: '192.168.1.20:9000', url: 'ws://192.168.1.20:9000' },
    { input: 'vts-pc', url: 'ws://vts-pc' },
    { input: ' vts-pc ', url: 'ws://vts-pc' },
    { input: 'ws://localhost:8001', url: 'ws://localhost:8001' },
    { input: 'wss://vts.example:443', url: 'wss://vts.example:443' },
    { input: 'ws:// vts-pc ', url: 'ws://vts-pc' },
    { input: 'localhost:8002', url: 'ws://localhost:8002' },
  ])('$input -> $url', ({ input, url }) => {
    expect(formatWebSocketUrl(input)).toBe(url);
  });

  it.each([
    { name: 'empty', text: '', valid: false },
    { name: 'blank', text: '   ', valid: false },
    { name: 'with scheme', text: 'ws://localhost:8001', valid: false },
    { name: 'ws://x', text: 'ws://x', valid: false },
    { name: 'with a slash', text: 'a/b', valid: false },
    { name: 'space inside', text: 'vts pc', valid: false },
    { name: 'empty port', text: 'vts-pc:', valid: false },
    { name: 'loopback host with port', text: 'localhost:8001', valid: true },
    { name: 'host name', text: 'vts-pc', valid: true },
    { name: 'blanks around', text: ' vts-pc ', valid: true },
    { name: 'unchecked IPv4 numbers', text: '999.1.1.1', valid: true },
    { name: 'IPv4 with port', text: '192.168.1.100:8001', valid: true },
  ])('host check: $name', ({ text, valid }) => {
    expect(isValidVtsHost(text)).toBe(valid);
  });

  it.each([
    { url: 'ws://localhost:8001', port: '8001' },
    { url: 'ws://vts-pc', port: '8001' },
    { url: 'ws://10.0.0.2:9100', port: '9100' },
    { url: 'wss://h:443/path', port: '443' },
  ])('port of $url is $port', ({ url, port }) => {
    expect(portOfUrl(url)).toBe(port);
  });
});
