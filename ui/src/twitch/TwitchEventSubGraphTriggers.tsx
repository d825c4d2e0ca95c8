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

    for (const eventName of TWITCH_GRAPH_EVENTS) {
      listen(eventName, (payload) => {
        console.log(`${TAG} Received ${eventName} event:`, payload);
        const args = toCommandArgs(payload);
        invoke(eventName, args).then(
          () => console.log(`${TAG} Triggered graph for ${triggerKind(eventName)}: ${triggerSubject(args)}`),
          (error: unknown) => console.error(`${TAG} Failed to trigger ${eventName}:`, error),
        );
      }).then(
        (unlisten) => {
          if (disposed) {
            unlisten();
            return;
          }
          unlisteners.push(unlisten);
          console.log(`${TAG} Registered listener for ${eventName}`);
        },
        (error: unknown) => console.error(`${TAG} Failed to register listener for ${eventName}:`, error),
      );
    }

    return () => {
      disposed = true;
      unlisteners.forEach((fn) => fn());
      console.log(`${TAG} All EventSub graph trigger listeners removed`);
    };
  }, [isConnected]);

  return null;
}
