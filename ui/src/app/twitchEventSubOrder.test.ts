// The order of the sign-in check and the EventSub start: the Twitch step of
// the sequence after VTube Studio has authenticated, with the real Twitch
// share of the dependents and the start-up check, against a fake back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VtsConnectionSequences } from './vtsConnectionSequences';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { VtsSession } from '../vts/session';
import { initializeTwitchAuth } from '../twitch/initializeTwitchAuth';
import {
  CHECK_FAILED,
  noteEventSubStopped,
  RENEW_FAILED,
  SIGN_IN_EXPIRED,
  TWITCH_ACCESS_TOKEN_SECRET,
  TWITCH_REFRESH_TOKEN_SECRET,
  useTwitchAuthStore,
} from '../twitch/twitchAuthStore';

const initialState = useTwitchAuthStore.getState();

const TOKENS = {
  access_token: 'at1',
  refresh_token: 'rt1',
  expires_in: 3600,
  token_type: 'bearer',
  scope: ['chat:read'],
};
const SIGNED_IN = { isAuthenticated: true, user: { id: '42', login: 'ann' }, expiresAt: 1, scopes: ['chat:read'] };

// A fake back end with an in-memory secret store.
function backend(secrets: Record<string, string>) {
  const store = new Map(Object.entries(secrets));
  const fake = new FakeBridge().withSecrets(store).handle('stop_twitch_eventsub', () => null);
  setBridge(fake);
  return { fake, store };
}

describe('EventSub after VTube Studio has authenticated', () => {
  let logs: string[];
  beforeEach(async () => {
    await import('../twitch/register');
    logs = [];
    const keep = (...args: unknown[]) => void logs.push(args.join(' '));
    vi.spyOn(console, 'log').mockImplementation(keep);
    vi.spyOn(console, 'error').mockImplementation(keep);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    noteEventSubStopped();
    useTwitchAuthStore.setState(initialState, true);
    vi.restoreAllMocks();
  });

  const authenticated = () => new VtsConnectionSequences().authenticated(new VtsSession(1));

  it('waits for the start-up check and its refresh, then starts once with the refreshed token', async () => {
    const { fake, store } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    let refreshed!: (tokens: string) => void;
    fake
      .handle('validate_twitch_token', () => false)
      .handle('refresh_twitch_token', () => new Promise<string>((resolve) => (refreshed = resolve)))
      .handle('start_twitch_eventsub', () => null);
    useTwitchAuthStore.setState(SIGNED_IN);
    initializeTwitchAuth();
    await vi.waitFor(() => expect(fake.callsOf('refresh_twitch_token')).toHaveLength(1));
    // VTube Studio accepts the plugin while the refresh is still out.
    const sequence = authenticated();
    await vi.waitFor(() =>
      expect(logs).toContain('[VTS] OBS WebSocket start failed: OBS settings store is not available'),
    );
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.callsOf('start_twitch_eventsub')).toEqual([]);
    refreshed(JSON.stringify(TOKENS));
    await sequence;
    expect(fake.callsOf('start_twitch_eventsub')).toEqual([{ accessToken: 'at1', userId: '42' }]);
    expect(fake.callsOf('validate_twitch_token')).toEqual([{ accessToken: 'at0' }]);
    expect(fake.callsOf('refresh_twitch_token')).toHaveLength(1);
    expect(store.get(TWITCH_ACCESS_TOKEN_SECRET)).toBe('at1');
    expect(logs).toContain('[VTS] Twitch EventSub started');
    // A later refresh restarts the session that runs with at1.
    fake.handle('refresh_twitch_token', () => JSON.stringify({ ...TOKENS, access_token: 'at2' }));
    await expect(useTwitchAuthStore.getState().validateToken()).resolves.toBe(true);
    expect(fake.callsOf('start_twitch_eventsub')).toEqual([
      { accessToken: 'at1', userId: '42' },
      { accessToken: 'at2', userId: '42' },
    ]);
  });

  it.each([
    {
      name: 'the check fails',
      validate: () => Promise.reject('Token validation failed: 503'),
      refresh: () => JSON.stringify(TOKENS),
      error: CHECK_FAILED + 'Token validation failed: 503',
      signedIn: true,
    },
    {
      name: 'the refresh cannot be made now',
      validate: () => false,
      refresh: () => Promise.reject('Token refresh not possible now: HTTP 502: bad gateway'),
      error: RENEW_FAILED + 'Token refresh not possible now: HTTP 502: bad gateway',
      signedIn: true,
    },
    {
      name: 'Twitch refuses the refresh',
      validate: () => false,
      refresh: () => Promise.reject('Token refresh failed: {"status":400,"message":"Invalid refresh token"}'),
      error: SIGN_IN_EXPIRED,
      signedIn: false,
    },
  ])(
    'is not started when $name, and the sign-in state says why',
    async ({ validate, refresh, error, signedIn: stays }) => {
      const { fake } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
      fake
        .handle('validate_twitch_token', validate)
        .handle('refresh_twitch_token', refresh)
        .handle('start_twitch_eventsub', () => null);
      useTwitchAuthStore.setState(SIGNED_IN);
      await authenticated();
      expect(fake.callsOf('start_twitch_eventsub')).toEqual([]);
      expect(logs).toContain('[VTS] Twitch EventSub not authenticated, skipping');
      expect(useTwitchAuthStore.getState().error).toBe(error);
      expect(useTwitchAuthStore.getState().isAuthenticated).toBe(stays);
    },
  );

  it('stays off when switched off, across a reconnection and a restart of the page', async () => {
    const { fake } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    fake.handle('validate_twitch_token', () => true).handle('start_twitch_eventsub', () => null);
    useTwitchAuthStore.setState(SIGNED_IN);
    await useTwitchAuthStore.getState().setEventSubEnabled(false);
    await authenticated();
    await authenticated();
    // What the next start of the page reads back.
    expect(JSON.parse(localStorage.getItem('twitch-auth-storage') ?? '{}').state.eventSubEnabled).toBe(false);
    await useTwitchAuthStore.persist.rehydrate();
    await authenticated();
    expect(fake.callsOf('start_twitch_eventsub')).toEqual([]);
    expect(fake.callsOf('validate_twitch_token')).toEqual([]);
    expect(logs.filter((l) => l === '[VTS] Twitch EventSub switched off, skipping')).toHaveLength(3);
    await useTwitchAuthStore.getState().setEventSubEnabled(true);
    await authenticated();
    expect(fake.callsOf('start_twitch_eventsub')).toEqual([{ accessToken: 'at0', userId: '42' }]);
  });
});
