import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { renderWithTexts } from '../test/render';
import { initializeTwitchAuth } from './initializeTwitchAuth';
import { TwitchPanel } from './TwitchPanel';
import {
  noteEventSubStarted,
  noteEventSubStopped,
  retryDelayMs,
  TWITCH_ACCESS_TOKEN_SECRET,
  TWITCH_REFRESH_TOKEN_SECRET,
  useTwitchAuthStore,
} from './twitchAuthStore';

const initialState = useTwitchAuthStore.getState();
const USER = { id: '42', login: 'ann' };
const STOPPED = {
  cause: 'refused',
  reason: 'Twitch refused every subscription of two sessions in a row',
  stopped: true,
};
const UNREACHABLE = {
  cause: 'unreachable',
  reason: 'cannot connect to eventsub.wss.twitch.tv:443: Network is unreachable',
  stopped: true,
};
const tokens = (access: string) =>
  JSON.stringify({ access_token: access, refresh_token: 'rt2', expires_in: 60, token_type: 'bearer', scope: [] });

// Each test's page ends with it: its store watcher must not act in the next.
const cleanUps: (() => void)[] = [];

// The page as it runs EventSub: signed in, the session started with "at1",
// the back end's events handed to the store.
async function runningPage(validate: () => unknown) {
  const secrets = new Map([
    [TWITCH_ACCESS_TOKEN_SECRET, 'at1'],
    [TWITCH_REFRESH_TOKEN_SECRET, 'rt1'],
  ]);
  const fake = new FakeBridge()
    .withSecrets(secrets)
    .handle('validate_twitch_token', validate)
    .handle('start_twitch_eventsub', () => null);
  setBridge(fake);
  useTwitchAuthStore.setState({ isAuthenticated: true, user: USER });
  noteEventSubStarted('at1');
  const log = vi.mocked(console.log);
  cleanUps.push(initializeTwitchAuth());
  await waitFor(() => expect(log).toHaveBeenCalledWith('[TwitchAuth] Event listeners set up successfully'));
  renderWithTexts(<TwitchPanel />);
  act(() => fake.emit('twitch_eventsub_connected', {}));
  return { fake, secrets };
}

describe('the Twitch panel', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    cleanUps.splice(0).forEach((cleanUp) => cleanUp());
    noteEventSubStopped();
    useTwitchAuthStore.setState(initialState, true);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('shows a lost session, a stop with its cause, and starts again from the reconnect control', async () => {
    const { fake } = await runningPage(() => true);
    expect(await screen.findByText('Twitch events are live')).toBeInTheDocument();
    act(() => fake.emit('twitch_eventsub_disconnected', {}));
    expect(screen.getByText('Twitch events were interrupted; reconnecting...')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();

    act(() => fake.emit('twitch_eventsub_disconnected', STOPPED));
    expect(screen.getByRole('alert')).toHaveTextContent(`Twitch events stopped: ${STOPPED.reason}`);
    const startsBefore = fake.callsOf('start_twitch_eventsub').length;
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await waitFor(() =>
      expect(fake.callsOf('start_twitch_eventsub').slice(startsBefore)).toEqual([{ accessToken: 'at1', userId: '42' }]),
    );
    expect(await screen.findByText('Twitch events were interrupted; reconnecting...')).toBeInTheDocument();
    act(() => fake.emit('twitch_eventsub_connected', {}));
    expect(screen.getByText('Twitch events are live')).toBeInTheDocument();
  });

  it('starts a stopped EventSub again after a successful refresh, with the new token', async () => {
    const { fake, secrets } = await runningPage(() => false);
    fake.handle('refresh_twitch_token', () => tokens('at2'));
    act(() => fake.emit('twitch_eventsub_disconnected', STOPPED));
    const startsBefore = fake.callsOf('start_twitch_eventsub').length;
    await act(() => useTwitchAuthStore.getState().validateToken());
    expect(fake.callsOf('start_twitch_eventsub').slice(startsBefore)).toEqual([{ accessToken: 'at2', userId: '42' }]);
    expect(secrets.get(TWITCH_ACCESS_TOKEN_SECRET)).toBe('at2');
    expect(useTwitchAuthStore.getState().eventSub.phase).toBe('reconnecting');
  });

  it('tries a refresh that the network failed again, and EventSub starts with its token', async () => {
    const { fake } = await runningPage(() => false);
    await waitFor(() => expect(useTwitchAuthStore.getState().eventSub.phase).toBe('connected'));
    let refreshes = 0;
    fake.handle('refresh_twitch_token', () => {
      refreshes += 1;
      return refreshes === 1 ? Promise.reject('error sending request: connection refused') : tokens('at3');
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => fake.emit('twitch_eventsub_disconnected', STOPPED));
    act(() =>
      fake.emit('twitch_token_refresh_needed', { status: 401, message: '401 Unauthorized: Invalid OAuth token' }),
    );
    await vi.waitFor(() => expect(refreshes).toBe(1));
    // Not dropped: tried again after the first wait of the back-off.
    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        expect.stringMatching(/^\[TwitchAuth\] Token check failed, trying again in \d+ ms:$/),
        'error sending request: connection refused',
      ),
    );
    await vi.advanceTimersByTimeAsync(retryDelayMs(1, 0));
    await vi.waitFor(() => expect(refreshes).toBe(2));
    await vi.waitFor(() =>
      expect(fake.callsOf('start_twitch_eventsub').at(-1)).toEqual({ accessToken: 'at3', userId: '42' }),
    );
    expect(useTwitchAuthStore.getState().error).toBeNull();
  });

  it('checks again and again while Twitch is unreachable, and the check that reaches it starts EventSub', async () => {
    let reachable = false;
    const { fake } = await runningPage(() =>
      reachable ? true : Promise.reject('cannot connect to id.twitch.tv:443: Network is unreachable'),
    );
    await waitFor(() => expect(useTwitchAuthStore.getState().eventSub.phase).toBe('connected'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const checksBefore = fake.callsOf('validate_twitch_token').length;
    act(() => fake.emit('twitch_eventsub_disconnected', UNREACHABLE));
    expect(screen.getByRole('alert')).toHaveTextContent(`Twitch events stopped: ${UNREACHABLE.reason}`);
    await vi.advanceTimersByTimeAsync(retryDelayMs(1, 0));
    await vi.waitFor(() => expect(fake.callsOf('validate_twitch_token').length).toBe(checksBefore + 1));
    expect(fake.callsOf('start_twitch_eventsub')).toHaveLength(0);
    reachable = true;
    await vi.advanceTimersByTimeAsync(retryDelayMs(2, 0));
    await vi.waitFor(() =>
      expect(fake.callsOf('start_twitch_eventsub')).toEqual([{ accessToken: 'at1', userId: '42' }]),
    );
    expect(useTwitchAuthStore.getState().eventSub.phase).toBe('reconnecting');
    // Once started again, nobody checks any more.
    const checks = fake.callsOf('validate_twitch_token').length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsOf('validate_twitch_token')).toHaveLength(checks);
  });

  it('starts one manager for a double press, and a restart that fails is tried again with the back-off', async () => {
    const { fake } = await runningPage(() => true);
    let starts = 0;
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    fake.handle('start_twitch_eventsub', async () => {
      starts += 1;
      if (starts === 1) {
        await held;
        throw 'EventSub could not start: the runtime is busy';
      }
      return null;
    });
    act(() => fake.emit('twitch_eventsub_disconnected', STOPPED));
    const button = screen.getByRole('button', { name: 'Reconnect' });
    fireEvent.click(button);
    fireEvent.click(button);
    void useTwitchAuthStore.getState().reconnectEventSub();
    await waitFor(() => expect(starts).toBe(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(starts).toBe(1);
    expect(screen.getByRole('button', { name: 'Reconnect' })).toBeDisabled();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => release());
    await vi.waitFor(() => expect(useTwitchAuthStore.getState().eventSub.cause).toBe('unreachable'));
    expect(screen.getByRole('alert')).toHaveTextContent('EventSub could not start: the runtime is busy');
    // Nobody else would try: the page goes on checking, and the check starts it.
    await vi.advanceTimersByTimeAsync(retryDelayMs(1, 0));
    await vi.waitFor(() => expect(starts).toBe(2));
    expect(fake.callsOf('start_twitch_eventsub').at(-1)).toEqual({ accessToken: 'at1', userId: '42' });
    await vi.waitFor(() => expect(useTwitchAuthStore.getState().eventSub.phase).toBe('reconnecting'));
  });

  it('shows a revoked subscription, and nothing once the page stopped EventSub', async () => {
    const { fake } = await runningPage(() => true);
    act(() =>
      fake.emit('twitch_eventsub_subscription_revoked', { status: 'authorization_revoked', type: 'channel.follow' }),
    );
    expect(screen.getByText('Twitch ended the channel.follow events (authorization_revoked)')).toBeInTheDocument();
    act(() => noteEventSubStopped());
    act(() => fake.emit('twitch_eventsub_disconnected', {}));
    expect(screen.queryByRole('region')).toBeNull();
    expect(screen.queryByText(/Twitch/)).toBeNull();
  });

  it.each([
    { tries: 1, jitter: 0, ms: 1000 },
    { tries: 2, jitter: 1, ms: 1600 },
    { tries: 7, jitter: 0, ms: 60000 },
    { tries: 30, jitter: 0.5, ms: 54000 },
  ])('waits $ms ms before try $tries (jitter $jitter)', ({ tries, jitter, ms }) => {
    expect(retryDelayMs(tries, jitter)).toBe(ms);
  });
});
