import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { vtsDependents } from '../services/registry';
import {
  CHECK_FAILED,
  noteEventSubStarted,
  noteEventSubStopped,
  RENEW_FAILED,
  SIGN_IN_EXPIRED,
  SIGN_IN_WAIT_MS,
  TWITCH_ACCESS_TOKEN_SECRET,
  TWITCH_REFRESH_TOKEN_SECRET,
  useTwitchAuthStore,
  type TwitchAuthState,
} from './twitchAuthStore';

const initialState = useTwitchAuthStore.getState();

const TOKENS = {
  access_token: 'at1',
  refresh_token: 'rt1',
  expires_in: 3600,
  token_type: 'bearer',
  scope: ['chat:read', 'bits:read'],
};
const USER = { id: '42', login: 'ann', display_name: 'Ann', profile_image_url: 'https://p/a', email: null };

// A fake back end with an in-memory secret store.
function backend(secrets: Record<string, string> = {}) {
  const store = new Map(Object.entries(secrets));
  const fake = new FakeBridge().withSecrets(store).handle('stop_twitch_eventsub', () => null);
  setBridge(fake);
  return { fake, store };
}

function signedIn(): Partial<TwitchAuthState> {
  return { isAuthenticated: true, user: USER, expiresAt: 1, scopes: ['chat:read'] };
}

describe('Twitch sign-in store', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
  });
  afterEach(() => {
    useTwitchAuthStore.setState(initialState, true);
    vi.restoreAllMocks();
  });

  it('starts a sign-in and keeps its redirect address', async () => {
    const { fake } = backend();
    fake.handle('start_twitch_auth', () => 8080);
    await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(8080);
    expect(fake.callsOf('start_twitch_auth')).toEqual([{}]);
    expect(useTwitchAuthStore.getState().pendingRedirectUri).toBe('http://localhost:8080');
  });

  it('runs one sign-in at a time: a click while one runs, to its token exchange, starts nothing', async () => {
    const { fake } = backend();
    let answer!: (port: number) => void;
    fake.handle('start_twitch_auth', () => new Promise<number>((resolve) => (answer = resolve)));
    const first = useTwitchAuthStore.getState().startSignIn();
    const second = useTwitchAuthStore.getState().startSignIn();
    await vi.waitFor(() => expect(fake.callsOf('start_twitch_auth')).toHaveLength(1));
    answer(8000);
    await expect(Promise.all([first, second])).resolves.toEqual([8000, 8000]);
    // While the browser's answer is awaited, and during the exchange, a click changes nothing.
    await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(8000);
    let exchanged!: (tokens: string) => void;
    fake
      .handle('exchange_twitch_token', () => new Promise<string>((resolve) => (exchanged = resolve)))
      .handle('get_twitch_user_info', () => JSON.stringify(USER));
    const finishing = useTwitchAuthStore.getState().handleAuthCode('abc');
    await vi.waitFor(() => expect(fake.callsOf('exchange_twitch_token')).toHaveLength(1));
    await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(8000);
    expect(fake.callsOf('start_twitch_auth')).toHaveLength(1);
    exchanged(JSON.stringify(TOKENS));
    await finishing;
    // Once it has ended, the next click starts a new sign-in.
    fake.handle('start_twitch_auth', () => 3000);
    await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(3000);
    expect(fake.callsOf('start_twitch_auth')).toHaveLength(2);
    expect(useTwitchAuthStore.getState().pendingRedirectUri).toBe('http://localhost:3000');
  });

  it.each([
    {
      name: "Twitch's error answer",
      end: () => useTwitchAuthStore.getState().handleAuthError('access_denied'),
    },
    {
      name: 'the time limit of a sign-in whose answer never comes',
      end: () => vi.advanceTimersByTime(SIGN_IN_WAIT_MS),
    },
  ])('ends a sign-in at $name', async ({ end }) => {
    vi.useFakeTimers();
    try {
      const { fake } = backend();
      fake.handle('start_twitch_auth', () => 8000);
      await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(8000);
      await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(8000);
      expect(fake.callsOf('start_twitch_auth')).toHaveLength(1);
      end();
      fake.handle('start_twitch_auth', () => 3000);
      await expect(useTwitchAuthStore.getState().startSignIn()).resolves.toBe(3000);
      expect(fake.callsOf('start_twitch_auth')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the failure of a sign-in start', async () => {
    const { fake } = backend();
    fake.handle('start_twitch_auth', () => Promise.reject('Failed to open browser: no opener'));
    await expect(useTwitchAuthStore.getState().startSignIn()).rejects.toBe('Failed to open browser: no opener');
    expect(useTwitchAuthStore.getState().error).toBe('Failed to open browser: no opener');
    expect(useTwitchAuthStore.getState().pendingRedirectUri).toBeNull();
  });

  it('finishes a sign-in from the code: tokens stored, user looked up', async () => {
    const { fake, store } = backend({ [TWITCH_REFRESH_TOKEN_SECRET]: 'old' });
    fake
      .handle('exchange_twitch_token', () => JSON.stringify(TOKENS))
      .handle('get_twitch_user_info', () => JSON.stringify(USER));
    useTwitchAuthStore.setState({ pendingRedirectUri: 'http://localhost:3000' });
    await useTwitchAuthStore.getState().handleAuthCode('abc');
    expect(fake.callsOf('exchange_twitch_token')).toEqual([{ code: 'abc', redirectUri: 'http://localhost:3000' }]);
    expect(fake.callsOf('get_twitch_user_info')).toEqual([{ accessToken: 'at1' }]);
    expect(Object.fromEntries(store)).toEqual({
      [TWITCH_ACCESS_TOKEN_SECRET]: 'at1',
      [TWITCH_REFRESH_TOKEN_SECRET]: 'rt1',
    });
    const state = useTwitchAuthStore.getState();
    expect(state).toMatchObject({
      isAuthenticated: true,
      user: USER,
      expiresAt: 1_000_000 + 3600 * 1000,
      scopes: ['chat:read', 'bits:read'],
      pendingRedirectUri: null,
      error: null,
    });
    const persisted = localStorage.getItem('twitch-auth-storage') ?? '';
    expect(persisted).toContain('"isAuthenticated":true');
    expect(persisted).not.toContain('at1');
  });

  it.each([
    {
      name: 'a set without refresh token drops the old one',
      tokens: { ...TOKENS, refresh_token: null },
      user: () => JSON.stringify(USER),
      secrets: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at1' },
      authenticated: true,
    },
    {
      name: 'a failed user lookup keeps no token',
      tokens: TOKENS,
      user: () => Promise.reject('No user data returned'),
      secrets: {},
      authenticated: false,
    },
  ])('$name', async ({ tokens, user, secrets, authenticated }) => {
    const { fake, store } = backend({ [TWITCH_REFRESH_TOKEN_SECRET]: 'old' });
    fake.handle('exchange_twitch_token', () => JSON.stringify(tokens)).handle('get_twitch_user_info', user);
    useTwitchAuthStore.setState({ pendingRedirectUri: 'http://localhost:3000' });
    const done = useTwitchAuthStore.getState().handleAuthCode('abc');
    if (authenticated) await done;
    else await expect(done).rejects.toBe('No user data returned');
    expect(Object.fromEntries(store)).toEqual(secrets);
    expect(useTwitchAuthStore.getState().isAuthenticated).toBe(authenticated);
  });

  interface ValidationRow {
    name: string;
    validate: () => boolean | Promise<never>;
    refresh: (() => unknown) | undefined;
    held: Record<string, string>;
    result: boolean;
    refreshed: unknown[];
    signedIn: boolean;
    secrets: Record<string, string>;
  }
  it.each<ValidationRow>([
    {
      name: 'a good token keeps the sign-in',
      validate: () => true,
      refresh: undefined,
      held: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' },
      result: true,
      refreshed: [],
      signedIn: true,
      secrets: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' },
    },
    {
      name: 'a refused token is refreshed',
      validate: () => false,
      refresh: () => JSON.stringify(TOKENS),
      held: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' },
      result: true,
      refreshed: [{ refreshToken: 'rt0' }],
      signedIn: true,
      secrets: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at1', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt1' },
    },
    {
      name: 'a refused token without refresh token ends the sign-in',
      validate: () => false,
      refresh: undefined,
      held: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0' },
      result: false,
      refreshed: [],
      signedIn: false,
      secrets: {},
    },
    {
      name: 'a refused refresh ends the sign-in',
      validate: () => false,
      refresh: () => Promise.reject('Token refresh failed: {"status":400}'),
      held: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' },
      result: false,
      refreshed: [{ refreshToken: 'rt0' }],
      signedIn: false,
      secrets: {},
    },
    {
      name: 'a refresh refused as unauthorised ends the sign-in',
      validate: () => false,
      refresh: () => Promise.reject('Token refresh failed: {"status":401,"message":"invalid client"}'),
      held: { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' },
      result: false,
      refreshed: [{ refreshToken: 'rt0' }],
      signedIn: false,
      secrets: {},
    },
  ])('$name', async ({ validate, refresh, held, result, refreshed, signedIn: stays, secrets }) => {
    const { fake, store } = backend(held);
    fake.handle('validate_twitch_token', validate);
    if (refresh) fake.handle('refresh_twitch_token', refresh);
    useTwitchAuthStore.setState(signedIn());
    await expect(useTwitchAuthStore.getState().validateToken()).resolves.toBe(result);
    expect(fake.callsOf('validate_twitch_token')).toEqual([{ accessToken: 'at0' }]);
    expect(fake.callsOf('refresh_twitch_token')).toEqual(refreshed);
    expect(Object.fromEntries(store)).toEqual(secrets);
    const state = useTwitchAuthStore.getState();
    expect(state.isAuthenticated).toBe(stays);
    expect(state.user).toEqual(stays ? USER : null);
    if (refreshed.length && stays) expect(state.expiresAt).toBe(1_000_000 + 3600 * 1000);
    if (!stays) expect(state.error).toBe(SIGN_IN_EXPIRED);
  });

  it.each([
    { name: 'answered 503', failure: 'Token refresh not possible now: HTTP 503: upstream down' },
    { name: 'unreachable', failure: 'Connection refused (os error 111)' },
    { name: 'answered with an unusable set', failure: null },
  ])('a refresh $name keeps the sign-in and the tokens for a later try', async ({ failure }) => {
    const held = { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' };
    const { fake, store } = backend(held);
    fake
      .handle('validate_twitch_token', () => false)
      .handle('refresh_twitch_token', () => (failure === null ? '{"nothing":1}' : Promise.reject(failure)));
    useTwitchAuthStore.setState(signedIn());
    await expect(useTwitchAuthStore.getState().validateToken()).rejects.toBeDefined();
    expect(Object.fromEntries(store)).toEqual(held);
    const state = useTwitchAuthStore.getState();
    expect(state).toMatchObject(signedIn());
    expect(state.error?.startsWith(RENEW_FAILED)).toBe(true);
    if (failure !== null) expect(state.error).toBe(RENEW_FAILED + failure);
    // The next check tries again.
    fake.handle('refresh_twitch_token', () => JSON.stringify(TOKENS));
    await expect(useTwitchAuthStore.getState().validateToken()).resolves.toBe(true);
    expect(store.get(TWITCH_ACCESS_TOKEN_SECRET)).toBe('at1');
    expect(useTwitchAuthStore.getState().error).toBeNull();
  });

  it('keeps the sign-in when the check itself fails', async () => {
    const { fake, store } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    fake.handle('validate_twitch_token', () => Promise.reject('Token validation failed: oops'));
    useTwitchAuthStore.setState(signedIn());
    await expect(useTwitchAuthStore.getState().validateToken()).rejects.toBe('Token validation failed: oops');
    expect(fake.callsOf('refresh_twitch_token')).toEqual([]);
    expect(store.size).toBe(2);
    expect(useTwitchAuthStore.getState()).toMatchObject(signedIn());
    expect(useTwitchAuthStore.getState().error).toBe(CHECK_FAILED + 'Token validation failed: oops');
  });

  it('runs one check at a time: a second call gets the outcome of the one under way', async () => {
    const { fake } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    let answer!: (valid: boolean) => void;
    fake.handle('validate_twitch_token', () => new Promise<boolean>((resolve) => (answer = resolve)));
    useTwitchAuthStore.setState(signedIn());
    const first = useTwitchAuthStore.getState().validateToken();
    const second = useTwitchAuthStore.getState().validateToken();
    await vi.waitFor(() => expect(fake.callsOf('validate_twitch_token')).toHaveLength(1));
    answer(true);
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(fake.callsOf('validate_twitch_token')).toHaveLength(1);
  });

  it('ends a check whose validation ran out of time, so that the next one runs', async () => {
    const { fake } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    // The back end's words for a request that Twitch never answered.
    fake.handle('validate_twitch_token', () => Promise.reject('the request timed out after 10000 ms'));
    useTwitchAuthStore.setState(signedIn());
    await expect(useTwitchAuthStore.getState().validateToken()).rejects.toBe('the request timed out after 10000 ms');
    expect(useTwitchAuthStore.getState().error).toBe(CHECK_FAILED + 'the request timed out after 10000 ms');
    expect(useTwitchAuthStore.getState().isAuthenticated).toBe(true);
    fake.handle('validate_twitch_token', () => true);
    await expect(useTwitchAuthStore.getState().validateToken()).resolves.toBe(true);
    expect(fake.callsOf('validate_twitch_token')).toHaveLength(2);
    expect(useTwitchAuthStore.getState().error).toBeNull();
  });

  it.each([
    { name: 'runs with the old token', running: true, restarts: [{ accessToken: 'at1', userId: '42' }] },
    { name: 'does not run', running: false, restarts: [] },
  ])('a refresh while EventSub $name', async ({ running, restarts }) => {
    const { fake } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    fake
      .handle('validate_twitch_token', () => false)
      .handle('refresh_twitch_token', () => JSON.stringify(TOKENS))
      .handle('start_twitch_eventsub', () => null);
    useTwitchAuthStore.setState(signedIn());
    if (running) noteEventSubStarted('at0');
    else noteEventSubStopped();
    try {
      await expect(useTwitchAuthStore.getState().validateToken()).resolves.toBe(true);
      expect(fake.callsOf('start_twitch_eventsub')).toEqual(restarts);
    } finally {
      noteEventSubStopped();
    }
  });

  it('signs out: revoked, EventSub stopped, tokens deleted, store reset', async () => {
    const { fake, store } = backend({ [TWITCH_ACCESS_TOKEN_SECRET]: 'at0', [TWITCH_REFRESH_TOKEN_SECRET]: 'rt0' });
    fake.handle('logout_twitch', () => Promise.reject('Token revocation failed: gone'));
    useTwitchAuthStore.setState({ ...signedIn(), eventSubEnabled: false });
    await useTwitchAuthStore.getState().signOut();
    expect(fake.callsOf('logout_twitch')).toEqual([{ accessToken: 'at0' }]);
    expect(fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual([
      'logout_twitch',
      'stop_twitch_eventsub',
    ]);
    expect(store.size).toBe(0);
    expect(useTwitchAuthStore.getState()).toMatchObject({
      isAuthenticated: false,
      user: null,
      expiresAt: null,
      scopes: [],
      eventSubEnabled: false,
    });
  });

  it.each([
    { enabled: false, stops: [{}] },
    { enabled: true, stops: [] },
  ])('switching EventSub to $enabled', async ({ enabled, stops }) => {
    const { fake } = backend();
    useTwitchAuthStore.setState({ eventSubEnabled: !enabled });
    await useTwitchAuthStore.getState().setEventSubEnabled(enabled);
    expect(useTwitchAuthStore.getState().eventSubEnabled).toBe(enabled);
    expect(fake.callsOf('stop_twitch_eventsub')).toEqual(stops);
  });
});

describe('Twitch dependents of the VTube Studio connection', () => {
  afterEach(() => useTwitchAuthStore.setState(initialState, true));

  it.each([
    { name: 'signed in with token and user', state: signedIn(), held: true, credentials: true, withToken: true },
    { name: 'no user id', state: { ...signedIn(), user: null }, held: true, credentials: false, withToken: true },
    { name: 'no token', state: signedIn(), held: false, credentials: false, withToken: false },
    { name: 'signed out', state: {}, held: true, credentials: false, withToken: false },
  ])('$name', async ({ state, held, credentials, withToken }) => {
    backend(held ? { [TWITCH_ACCESS_TOKEN_SECRET]: 'at0' } : {}).fake.handle('validate_twitch_token', () => true);
    // Registers the Twitch share of the dependents on first load.
    await import('./register');
    useTwitchAuthStore.setState(state);
    const twitch = vtsDependents().twitch;
    await expect(twitch.getEventSubCredentials()).resolves.toEqual(
      credentials ? { accessToken: 'at0', userId: '42' } : null,
    );
    await expect(twitch.isSignedInWithToken()).resolves.toBe(withToken);
  });
});
