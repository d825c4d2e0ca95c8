import { afterEach, describe, expect, it, vi } from 'vitest';
import { callMessage, createIpcDispatcher, createNativeBridge, invoke, setBridge } from './bridge';
import { FakeBridge } from './fakeBridge';

// Reads a posted call back as the window does: the last NUL ends the name.
function readCall(raw: string | { cmd: string; args: unknown }): { cmd: string; args: unknown } {
  if (typeof raw !== 'string') return raw;
  const cut = raw.lastIndexOf('\u0000');
  return { cmd: raw.slice(0, cut), args: JSON.parse(raw.slice(cut + 1)) as unknown };
}

function nativeWindow(reply: (message: { cmd: string; args: unknown }) => unknown) {
  const posted: Array<{ cmd: string; args: unknown }> = [];
  const win = {
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage: (raw: string | { cmd: string; args: unknown }) => {
            const m = readCall(raw);
            posted.push(m);
            return Promise.resolve(reply(m));
          },
        },
      },
    },
  } as unknown as Window;
  return { win, posted };
}

describe('call message', () => {
  const bytes = new Uint8Array([1, 2]);
  it.each([
    { name: 'arguments as JSON text after the name', cmd: 'get_x', args: { id: 1 }, sent: 'get_x\u0000{"id":1}' },
    { name: 'a NUL in the name ahead of the last one', cmd: 'a\u0000b', args: {}, sent: 'a\u0000b\u0000{}' },
    { name: 'a NUL in an argument, escaped', cmd: 'x', args: { s: '\u0000' }, sent: 'x\u0000{"s":"\\u0000"}' },
    { name: 'arguments JSON cannot write, as null', cmd: 'x', args: () => 1, sent: 'x\u0000null' },
    { name: 'raw bytes, as an object', cmd: 'write', args: bytes, sent: { cmd: 'write', args: bytes } },
  ])('posts $name', ({ cmd, args, sent }) => {
    const message = callMessage(cmd, args);
    expect(message).toEqual(sent);
    if (typeof message === 'string')
      expect(readCall(message)).toEqual({ cmd, args: JSON.parse(JSON.stringify(args) ?? 'null') });
  });

  const cycle: Record<string, unknown> = {};
  cycle.self = cycle;
  it.each([
    { name: 'a BigInt', args: { n: 1n } },
    { name: 'a cycle', args: cycle },
  ])('fails a call with $name in its arguments with a text and posts nothing', async ({ args }) => {
    const { win, posted } = nativeWindow(() => '{"ok":null}');
    await expect(createNativeBridge(win).invoke('x', args)).rejects.toMatch(
      /^invalid call: the arguments cannot be written as JSON \(.+\)$/s,
    );
    expect(posted).toEqual([]);
  });
});

describe('native bridge', () => {
  afterEach(() => {
    delete (window as { __LUMISK_IPC__?: unknown }).__LUMISK_IPC__;
  });

  it.each([
    { name: 'ok value', reply: '{"ok":{"a":1}}', resolves: { a: 1 } },
    { name: 'ok null', reply: '{"ok":null}', resolves: null },
    { name: 'already parsed reply', reply: { ok: 5 }, resolves: 5 },
    { name: 'raw bytes, from base64', reply: 'bAAf/', resolves: new Uint8Array([0, 7, 255]) },
    { name: 'text as it is', reply: 't\u0000{"ok":1}\u0001', resolves: '\u0000{"ok":1}\u0001' },
    { name: 'empty text', reply: 't', resolves: '' },
  ])('resolves the $name', async ({ reply, resolves }) => {
    const { win, posted } = nativeWindow(() => reply);
    const bridge = createNativeBridge(win);
    await expect(bridge.invoke('get_x', { id: 1 })).resolves.toEqual(resolves);
    expect(posted).toEqual([{ cmd: 'get_x', args: { id: 1 } }]);
  });

  // A large text answer: its parts through the dispatcher, as the text or
  // its UTF-8 bytes in base64, then "T", the reply's number, "/" and the count.
  const utf8 = (text: string) => new TextEncoder().encode(text);
  const part = (whole: Uint8Array, from: number, to: number) =>
    `b${btoa(String.fromCharCode(...whole.subarray(from, to)))}`;
  const bom = utf8('\uFEFFa\u0000b\u20ACc\u{1F600}\uFFFD');
  it.each([
    {
      name: 'a BOM, NULs and characters in parts of bytes',
      parts: [part(bom, 0, 3), part(bom, 3, 6), part(bom, 6, 10), part(bom, 10, bom.length)],
      text: '\uFEFFa\u0000b\u20ACc\u{1F600}\uFFFD',
    },
    {
      name: 'parts as text and as bytes',
      parts: ['t\uFEFFa\u0001', part(utf8('\u0000\u20AC'), 0, 4), 'tb'],
      text: '\uFEFFa\u0001\u0000\u20ACb',
    },
    { name: 'one part', parts: ['tonly'], text: 'only' },
  ])('reads a text sent in parts: $name', async ({ parts, text }) => {
    const { win } = nativeWindow(() => {
      for (const p of parts) win.__LUMISK_IPC__!.replyPart!(7, p);
      return `T7/${parts.length}`;
    });
    await expect(createNativeBridge(win).invoke('plugin:fs|read_text_file', { path: '/a' })).resolves.toBe(text);
  });

  it.each([
    { name: 'a part missing', parts: ['tte'], count: 2 },
    { name: 'a part too many', parts: ['tte', 'txt', 'tx'], count: 2 },
    { name: 'no parts at all', parts: [], count: 1 },
    { name: 'a part that is no base64', parts: ['b!!', 'ttext'], count: 2 },
    { name: 'a part of no known form', parts: ['xtext'], count: 1 },
  ])('rejects a text in parts with $name, and the next one reads afresh', async ({ parts, count }) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let first = true;
    const { win } = nativeWindow(() => {
      const id = first ? 1 : 2;
      for (const p of first ? parts : ['ttext']) win.__LUMISK_IPC__!.replyPart!(id, p);
      const answer = `T${id}/${first ? count : 1}`;
      first = false;
      return answer;
    });
    const bridge = createNativeBridge(win);
    await expect(bridge.invoke('plugin:fs|read_text_file', { path: '/a' })).rejects.toBe(
      'the text read did not arrive whole',
    );
    await expect(bridge.invoke('plugin:fs|read_text_file', { path: '/a' })).resolves.toBe('text');
    error.mockRestore();
  });

  it.each([
    { name: 'an error text', reply: '{"err":"Command nope not found"}', rejects: 'Command nope not found' },
    {
      name: 'an ACL refusal',
      reply: '{"err":"Command plugin:window|set_position not allowed by ACL"}',
      rejects: 'Command plugin:window|set_position not allowed by ACL',
    },
  ])('rejects with $name', async ({ reply, rejects }) => {
    const { win } = nativeWindow(() => reply);
    await expect(createNativeBridge(win).invoke('nope')).rejects.toBe(rejects);
  });

  it('rejects a malformed reply instead of resolving garbage', async () => {
    const { win } = nativeWindow(() => '[1,2]');
    await expect(createNativeBridge(win).invoke('x')).rejects.toThrow(/Malformed reply/);
  });

  it('sends empty arguments as an object', async () => {
    const { win, posted } = nativeWindow(() => '{"ok":null}');
    await createNativeBridge(win).invoke('plugin:window|minimize');
    expect(posted[0]).toEqual({ cmd: 'plugin:window|minimize', args: {} });
  });

  it('delivers an event payload as data: script-looking text never runs', async () => {
    const { win } = nativeWindow(() => '{"ok":null}');
    const bridge = createNativeBridge(win);
    const got: unknown[] = [];
    const unlisten = await bridge.listen('twitch_chat_message', (p) => got.push(p));
    const evil = '"); window.__pwned = 1; ("</script><script>window.__pwned=2</script>';
    win.__LUMISK_IPC__!.dispatch('twitch_chat_message', JSON.stringify({ message: evil }));
    expect(got).toEqual([{ message: evil }]);
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    unlisten();
    win.__LUMISK_IPC__!.dispatch('twitch_chat_message', '{}');
    expect(got).toHaveLength(1);
  });

  it('fans an event out to every listener and survives a failing one and a bad payload', async () => {
    const { win } = nativeWindow(() => '{"ok":null}');
    const bridge = createNativeBridge(win);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    await bridge.listen('e', () => {
      throw new Error('listener broke');
    });
    await bridge.listen('e', (p) => seen.push(String(p)));
    win.__LUMISK_IPC__!.dispatch('e', '"one"');
    win.__LUMISK_IPC__!.dispatch('e', '{not json');
    expect(seen).toEqual(['one']);
    expect(error).toHaveBeenCalledTimes(2);
  });

  it('uses the dispatcher the window injected and keeps it in place', async () => {
    const { win } = nativeWindow(() => '{"ok":null}');
    const injected = { ...createIpcDispatcher(), invoke: vi.fn() };
    (win as { __LUMISK_IPC__?: unknown }).__LUMISK_IPC__ = injected;
    const bridge = createNativeBridge(win);
    expect(win.__LUMISK_IPC__).toBe(injected);
    const got: unknown[] = [];
    const unlisten = await bridge.listen('obs-event', (p) => got.push(p));
    injected.dispatch('obs-event', '{"scene":"Live"}');
    unlisten();
    injected.dispatch('obs-event', '{"scene":"Late"}');
    expect(got).toEqual([{ scene: 'Live' }]);
  });

  it('installs a dispatcher with invoke when none was injected', async () => {
    const { win, posted } = nativeWindow(() => '{"ok":7}');
    createNativeBridge(win);
    await expect(win.__LUMISK_IPC__!.invoke!('plugin:dialog|message', { message: 'hi' })).resolves.toBe(7);
    expect(posted).toEqual([{ cmd: 'plugin:dialog|message', args: { message: 'hi' } }]);
  });

  it('routes channel messages by id until the channel is closed', () => {
    const { win } = nativeWindow(() => '{"ok":null}');
    const bridge = createNativeBridge(win);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = bridge.channel((p) => a.push(p));
    const cb = bridge.channel((p) => b.push(p));
    expect(ca.id).toBeGreaterThan(0);
    expect(cb.id).not.toBe(ca.id);
    win.__LUMISK_IPC__!.channelMessage(ca.id, '{"type":"Text","data":"hi"}');
    ca.close();
    win.__LUMISK_IPC__!.channelMessage(ca.id, '{"type":"Text","data":"late"}');
    win.__LUMISK_IPC__!.channelMessage(cb.id, 'b{"type":"Binary"}\u0001AAf/');
    win.__LUMISK_IPC__!.channelMessage(cb.id, 'b{"type":"Ping"}\u0001');
    // A large one in parts, gathered into one array.
    win.__LUMISK_IPC__!.channelMessage(cb.id, 'p7\u0001AAEC');
    win.__LUMISK_IPC__!.channelMessage(cb.id, 'p7\u0001AwQF');
    win.__LUMISK_IPC__!.channelMessage(cb.id, 'b{"type":"Binary"}\u0001Bg==');
    win.__LUMISK_IPC__!.channelMessage(cb.id, '{"type":"Close","data":null}');
    expect(a).toEqual([{ type: 'Text', data: 'hi' }]);
    expect(b).toEqual([
      { type: 'Binary', data: new Uint8Array([0, 7, 255]) },
      { type: 'Ping', data: new Uint8Array([]) },
      { type: 'Binary', data: new Uint8Array([0, 1, 2, 3, 4, 5, 6]) },
      { type: 'Close', data: null },
    ]);
  });
});

describe('fake bridge', () => {
  it('answers unknown commands the way the back end does', async () => {
    const fake = new FakeBridge().handle('known', () => 42);
    setBridge(fake);
    await expect(invoke('known')).resolves.toBe(42);
    await expect(invoke('unknown_cmd')).rejects.toBe('Command unknown_cmd not found');
  });
});
