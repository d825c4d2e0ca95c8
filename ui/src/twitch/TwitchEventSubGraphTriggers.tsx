import { useEffect } from 'react';
import { invoke, listen } from '../platform/bridge';

const TAG = '[TwitchEventSubGraphTriggers]';

export const TWITCH_GRAPH_EVENTS = [
  'trigger_twitch_follower_graph',
  'trigger_twitch_subscribe_graph',
  'trigger_twitch_gift_sub_graph',
  'trigger_twitch_cheer_graph',
  'trigger_twitch_raid_graph',
  'trigger_twitch_chat_graph',
  'trigger_twitch_ban_graph',
  'trigger_twitch_stream_status_graph',
] as const;

function camelCase(key: string): string {
  return key.replace(/_([a-z0-9])/g, (_m, c: string) => c.toUpperCase());
}

/** The payload's fields with camelCase keys (the stream-status event uses snake_case). */
export function toCommandArgs(payload: unknown): Record<string, unknown> {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return {};
  const args: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(payload)) args[camelCase(key)] = value;
  return args;
}

/** The arguments each command takes from its event's payload (camelCase keys). */
const COMMAND_ARGUMENTS: Record<(typeof TWITCH_GRAPH_EVENTS)[number], readonly string[]> = {
  trigger_twitch_follower_graph: ['userName'],
  trigger_twitch_subscribe_graph: ['userName', 'tier', 'isGift'],
  trigger_twitch_gift_sub_graph: ['gifterName', 'gifterLogin', 'giftCount', 'tier', 'isAnonymous', 'cumulativeTotal'],
  trigger_twitch_cheer_graph: ['userName', 'bits', 'message', 'isAnonymous'],
  trigger_twitch_raid_graph: ['raiderName', 'viewers'],
  trigger_twitch_chat_graph: [
    'messageId',
    'userName',
    'userLogin',
    'userId',
    'message',
    'messageType',
    'isBroadcaster',
    'isModerator',
    'isSubscriber',
    'isVip',
    'isArtist',
    'isCommand',
    'bits',
    'isReply',
  ],
  trigger_twitch_ban_graph: [
    'userName',
    'userId',
    'userLogin',
    'moderatorName',
    'moderatorId',
    'moderatorLogin',
    'reason',
    'isPermanent',
    'bannedAt',
    'endsAt',
  ],
  trigger_twitch_stream_status_graph: [
    'type',
    'broadcasterUserName',
    'broadcasterUserId',
    'broadcasterUserLogin',
    'title',
    'categoryName',
    'viewerCount',
    'startedAt',
  ],
};

/**
 * The arguments of the command named like the event: the command's own keys
 * taken from the payload as they come (null stays null, a missing one stays
 * out); anything else, such as a gift's `gifterId`, is left behind.
 */
export function commandArgsFor(
  eventName: (typeof TWITCH_GRAPH_EVENTS)[number],
  payload: unknown,
): Record<string, unknown> {
  const all = toCommandArgs(payload);
  const args: Record<string, unknown> = {};
  for (const key of COMMAND_ARGUMENTS[eventName]) {
    if (Object.prototype.hasOwnProperty.call(all, key)) args[key] = all[key];
  }
  return args;
}

export function triggerKind(eventName: string): string {
  return eventName.replace(/^trigger_twitch_/, '').replace(/_graph$/, '');
}

export function triggerSubject(args: Record<string, unknown>): string {
  for (const key of ['userName', 'raiderName', 'gifterName', 'broadcasterUserName']) {
    const value = args[key];
    if (typeof value === 'string' && value.length > 0) return value;
  }
  return 'unknown';
}

/** Turns the back end's Twitch graph-trigger events into graph commands while connected. */
export function TwitchEventSubGraphTriggers({ isConnected }: { isConnected: boolean }) {
  useEffect(() => {
    if (!isConnected) return;
    let disposed = false;
    const unlisteners: Array<() => void> = [];

    const registrations = TWITCH_GRAPH_EVENTS.map((eventName) =>
      listen(eventName, (payload) => {
        if (disposed) return;
        console.log(`${TAG} Received ${eventName} event:`, payload);
        const args = commandArgsFor(eventName, payload);
        invoke(eventName, args).then(
          () => console.log(`${TAG} Triggered graph for ${triggerKind(eventName)}: ${triggerSubject(args)}`),
          (error: unknown) => console.error(`${TAG} Failed to trigger ${eventName}:`, error),
        );
      }).then(
        (unlisten) => {
          unlisteners.push(unlisten);
          console.log(`${TAG} Registered listener for ${eventName}`);
        },
        (error: unknown) => console.error(`${TAG} Failed to setup listener for ${eventName}:`, error),
      ),
    );

    return () => {
      disposed = true;
      // A registration still under way would otherwise leave its listener
      // behind: remove them all once every registration has settled.
      void Promise.allSettled(registrations).then(() => {
        unlisteners.forEach((fn) => fn());
        console.log(`${TAG} All EventSub graph trigger listeners removed`);
      });
    };
  }, [isConnected]);

  return null;
}
