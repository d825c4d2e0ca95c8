// The page side of the WebSocket and secret-store facilities, against a
// stand-in for the native side that speaks the bridge contract.
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../platform/bridge';
import { createUnavailableBridge } from '../platform/bridge';
import { deleteSecret, getSecret, setSecret } from '../platform/secrets';
import { WebSocket, type WsMessage } from '../platform/websocket';
import { readPluginToken, startPluginTokenRead } from './persistence';

class NativeStandIn implements Bridge {
  calls: Array<{ cmd: string; args: any }> = [];
  channels = new Map<number, (p: unknown) => void>();
  nextChannel = 1;
  failConnect: string | null = null;
  secrets = new Map<string, string>();
  failSecrets = false;

  async invoke(cmd: string, args?: any): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:websocket|connect') {
      if (this.failConnect) throw this.failConnect;
      // The native side may deliver the first frame before the call is answered.
      this.channels.get(args.onMessage)?.({ type: 'Text', data: 'hello' });
      return 7;
    }
    if (cmd === 'plugin:websocket|send') return null;
    if (this.failSecrets) throw 'Secret Service is not available';
    if (cmd === 'plugin:secrets|get') return this.secrets.get(args.name) ?? null;
    if (cmd === 'plugin:secrets|set') {
      this.secrets.set(args.name, args.value);
      return null;
    }
    if (cmd === 'plugin:secrets|delete') {
      this.secrets.delete(args.name);
      return null;
    }
    throw `Command ${cmd} not found`;
  }
  async listen(): Promise<() => void> {
    return () => undefined;
  }
  channel(onMessage: (p: unknown) => void) {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return { id, close: () => this.channels.delete(id) };
  }
  deliver(message: WsMessage) {
    for (const cb of this.channels.values()) cb(message);
  }
}

let native: NativeStandIn;
afterEach(() => setBridge(createUnavailableBridge()));

describe('WebSocket facility', () => {
  it('keeps frames until a listener is added, then forgets the channel on Close', async () => {
    native = new NativeStandIn();
    setBridge(native);
    const socket = await WebSocket.connect('ws://127.0.0.1:1');
    expect(socket.id).toBe(7);
    expect(native.calls[0]).toEqual({
      cmd: 'plugin:websocket|connect',
      args: { url: 'ws://127.0.0.1:1', onMessage: 1 },
    });
    const seen: WsMessage[] = [];
    const remove = socket.addListener((m) => seen.push(m));
    native.deliver({ type: 'Text', data: 'second' });
    native.deliver({ type: 'Close', data: null });
    native.deliver({ type: 'Text', data: 'after close' });
    expect(seen).toEqual([
      { type: 'Text', data: 'hello' },
      { type: 'Text', data: 'second' },
      { type: 'Close', data: null },
    ]);
    expect(native.channels.size).toBe(0);
    remove();
  });

  it('sends text as Text frames and disconnects with 1000', async () => {
    native = new NativeStandIn();
    setBridge(native);
    const socket = await WebSocket.connect('ws://127.0.0.1:1');
    await socket.send('{"a":1}');
    await socket.disconnect();
    expect(native.calls.slice(1)).toEqual([
      { cmd: 'plugin:websocket|send', args: { id: 7, message: { type: 'Text', data: '{"a":1}' } } },
      {
        cmd: 'plugin:websocket|send',
        args: { id: 7, message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } } },
      },
    ]);
  });

  it('rejects with the error text and releases the channel when opening fails', async () => {
    native = new NativeStandIn();
    native.failConnect = 'IO error: Connection refused (os error 111)';
    setBridge(native);
    await expect(WebSocket.connect('ws://127.0.0.1:1')).rejects.toBe('IO error: Connection refused (os error 111)');
    expect(native.channels.size).toBe(0);
  });
});

describe('secret store facility', () => {
  it('stores, reads and deletes', async () => {
    native = new NativeStandIn();
    setBridge(native);
    expect(await getSecret('vts_plugin_token')).toBeNull();
    await setSecret('vts_plugin_token', 'tok');
    expect(await getSecret('vts_plugin_token')).toBe('tok');
    await deleteSecret('vts_plugin_token');
    expect(await getSecret('vts_plugin_token')).toBeNull();
  });

  it('reads an unavailable store as empty and lets a failed write fail', async () => {
    native = new NativeStandIn();
    native.failSecrets = true;
    setBridge(native);
    expect(await getSecret('vts_plugin_token')).toBeNull();
    await expect(setSecret('vts_plugin_token', 'tok')).rejects.toBe('Secret Service is not available');
  });
});

describe('the plugin token read at the page start', () => {
  const reads = () => native.calls.filter((c) => c.cmd === 'plugin:secrets|get').length;

  it('is taken over by the first read, and a later read asks the store again', async () => {
    native = new NativeStandIn();
    native.secrets.set('vts_plugin_token', 'tok');
    setBridge(native);
    startPluginTokenRead();
    startPluginTokenRead();
    expect(reads()).toBe(1);
    // A token stored after the start is not what the start read.
    native.secrets.set('vts_plugin_token', 'newer');
    expect(await readPluginToken()).toBe('tok');
    expect(reads()).toBe(1);
    expect(await readPluginToken()).toBe('newer');
    expect(reads()).toBe(2);
  });

  it('reads an unavailable store as holding no token', async () => {
    native = new NativeStandIn();
    native.failSecrets = true;
    setBridge(native);
    startPluginTokenRead();
    expect(await readPluginToken()).toBeNull();
  });
});
