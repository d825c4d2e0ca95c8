import { render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { initializeTwitchAuth } from './initializeTwitchAuth';
import type { Bridge } from '../platform/bridge';
import {
  commandArgsFor,
  toCommandArgs,
  triggerKind,
  triggerSubject,
  TwitchEventSubGraphTriggers,
  TWITCH_GRAPH_EVENTS,
} from './TwitchEventSubGraphTriggers';
import { useTwitchAuthStore } from './twitchAuthStore';

const initialState = useTwitchAuthStore.getState();

describe('Twitch initialiser', () => {
  afterEach(() => useTwitchAuthStore.setState(initialState, true));

  it('hands sign-in errors to the store and validates a stored sign-in', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().handle('plugin:secrets|get', () => 'tok').handle('validate_twitch_token', () => true);
    setBridge(fake);
    useTwitchAuthStore.setState({ user: { id: '42' }, isAuthenticated: true });
    const cleanup = initializeTwitchAuth();
    await waitFor(() => expect(log).toHaveBeenCalledWith('[TwitchAuth] Event listeners set up successfully'));
    expect(log).toHaveBeenCalledWith('[TwitchAuth] Validating token on startup...');
    await waitFor(() => expect(fake.callsOf('validate_twitch_token')).toEqual([{ accessToken: 'tok' }]));
    fake.emit('twitch_auth_error', 'access_denied');
    expect(useTwitchAuthStore.getState().error).toBe('access_denied');
    expect(cleanup).toBeTypeOf('function');
    // Refused subscriptions ask for the token to be checked again.
    fake.emit('twitch_token_refresh_needed', { status: 401, message: '401 Unauthorized: Invalid OAuth token' });
    await waitFor(() => expect(fake.callsOf('validate_twitch_token')).toHaveLength(2));
  });

  it('does not validate without a signed-in user, and reports a missing back end', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge();
    setBridge(fake);
    initializeTwitchAuth();
    useTwitchAuthStore.setState({ pendingRedirectUri: 'http://localhost:4567' });
    await new Promise((r) => setTimeout(r, 0));
    fake.emit('twitch_auth_code', 'abc');
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        '[TwitchAuth] Token exchange failed:',
        'Command exchange_twitch_token not found',
      ),
    );
    expect(fake.callsOf('exchange_twitch_token')).toEqual([{ code: 'abc', redirectUri: 'http://localhost:4567' }]);
    expect(fake.callsOf('validate_twitch_token')).toEqual([]);
  });
});

describe('Twitch graph triggers', () => {
  it.each([
    {
      name: 'snake_case stream status',
      payload: { broadcaster_user_name: 'ann', viewer_count: 3, type: 'online' },
      args: { broadcasterUserName: 'ann', viewerCount: 3, type: 'online' },
    },
    { name: 'camelCase chat', payload: { userName: 'bob', isReply: false }, args: { userName: 'bob', isReply: false } },
    { name: 'not an object', payload: 'x', args: {} },
  ])('$name payload becomes command arguments', ({ payload, args }) => {
    expect(toCommandArgs(payload)).toEqual(args);
  });

  it.each([
    { event: 'trigger_twitch_raid_graph', args: { raiderName: 'rai' }, kind: 'raid', subject: 'rai' },
    { event: 'trigger_twitch_gift_sub_graph', args: { gifterName: 'g' }, kind: 'gift_sub', subject: 'g' },
    {
      event: 'trigger_twitch_stream_status_graph',
      args: { broadcasterUserName: 'b' },
      kind: 'stream_status',
      subject: 'b',
    },
    { event: 'trigger_twitch_cheer_graph', args: { userName: '' }, kind: 'cheer', subject: 'unknown' },
  ])('$event names $kind and $subject', ({ event, args, kind, subject }) => {
    expect(triggerKind(event)).toBe(kind);
    expect(triggerSubject(args)).toBe(subject);
  });

  it('invokes the command of the same name only while connected', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const fake = new FakeBridge().handle('trigger_twitch_follower_graph', () => null);
    setBridge(fake);
    const { rerender } = render(<TwitchEventSubGraphTriggers isConnected={true} />);
    await waitFor(() =>
      expect(log.mock.calls.filter((c) => String(c[0]).includes('Registered listener'))).toHaveLength(
        TWITCH_GRAPH_EVENTS.length,
      ),
    );
    fake.emit('trigger_twitch_follower_graph', { user_name: 'fan' });
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('[TwitchEventSubGraphTriggers] Triggered graph for follower: fan'),
    );
    expect(fake.callsOf('trigger_twitch_follower_graph')).toEqual([{ userName: 'fan' }]);

    rerender(<TwitchEventSubGraphTriggers isConnected={false} />);
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('[TwitchEventSubGraphTriggers] All EventSub graph trigger listeners removed'),
    );
    fake.emit('trigger_twitch_follower_graph', { user_name: 'late' });
    expect(fake.callsOf('trigger_twitch_follower_graph')).toHaveLength(1);
  });

  it.each([
    {
      name: 'a gift keeps its null login and drops the gifter id',
      event: 'trigger_twitch_gift_sub_graph' as const,
      payload: {
        cumulativeTotal: null,
        giftCount: 5,
        gifterId: null,
        gifterLogin: null,
        gifterName: 'Anonymous',
        isAnonymous: true,
        tier: '1000',
      },
      args: {
        gifterName: 'Anonymous',
        gifterLogin: null,
        giftCount: 5,
        tier: '1000',
        isAnonymous: true,
        cumulativeTotal: null,
      },
    },
    {
      name: 'an offline stream leaves out what it does not carry',
      event: 'trigger_twitch_stream_status_graph' as const,
      payload: {
        broadcaster_user_id: '1',
        broadcaster_user_login: 'ann',
        broadcaster_user_name: 'Ann',
        type: 'offline',
      },
      args: { type: 'offline', broadcasterUserName: 'Ann', broadcasterUserId: '1', broadcasterUserLogin: 'ann' },
    },
    {
      name: 'a raid takes only its two values',
      event: 'trigger_twitch_raid_graph' as const,
      payload: { raiderName: 'R', viewers: 12, extra: 'x' },
      args: { raiderName: 'R', viewers: 12 },
    },
  ])('$name', ({ event, payload, args }) => {
    expect(commandArgsFor(event, payload)).toEqual(args);
  });

  it('reports a refused registration and removes the listeners only once all registrations settled', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().handle('trigger_twitch_raid_graph', () => null);
    let releaseChat: () => void = () => {};
    const removed: string[] = [];
    const bridge: Bridge = {
      invoke: (cmd, args) => fake.invoke(cmd, args),
      channel: (onMessage) => fake.channel(onMessage),
      async listen(event, handler) {
        if (event === 'trigger_twitch_ban_graph') throw new Error('no such event');
        const unlisten = await fake.listen(event, handler);
        if (event === 'trigger_twitch_chat_graph') await new Promise<void>((resolve) => (releaseChat = resolve));
        return () => {
          removed.push(event);
          unlisten();
        };
      },
    };
    setBridge(bridge);
    const { unmount } = render(<TwitchEventSubGraphTriggers isConnected={true} />);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        '[TwitchEventSubGraphTriggers] Failed to setup listener for trigger_twitch_ban_graph:',
        expect.any(Error),
      ),
    );
    await waitFor(() =>
      expect(log.mock.calls.filter((c) => String(c[0]).includes('Registered listener'))).toHaveLength(
        TWITCH_GRAPH_EVENTS.length - 2,
      ),
    );
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(log).not.toHaveBeenCalledWith('[TwitchEventSubGraphTriggers] All EventSub graph trigger listeners removed');
    fake.emit('trigger_twitch_raid_graph', { raiderName: 'R', viewers: 1 });
    expect(fake.callsOf('trigger_twitch_raid_graph')).toHaveLength(0);

    releaseChat();
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('[TwitchEventSubGraphTriggers] All EventSub graph trigger listeners removed'),
    );
    expect(removed).toHaveLength(TWITCH_GRAPH_EVENTS.length - 1);
    expect(removed).toContain('trigger_twitch_chat_graph');
  });
});
