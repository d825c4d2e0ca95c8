// What the streamer sees of the Twitch events while signed in: live, lost
// and coming back by itself, or stopped (with why, and a way to start them
// again), and each subscription Twitch ended.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/ui';
import { useTwitchAuthStore } from './twitchAuthStore';

export function TwitchPanel() {
  const { t } = useTranslation();
  const isAuthenticated = useTwitchAuthStore((s) => s.isAuthenticated);
  const eventSub = useTwitchAuthStore((s) => s.eventSub);
  const reconnect = useTwitchAuthStore((s) => s.reconnectEventSub);
  const [reconnecting, setReconnecting] = useState(false);
  if (!isAuthenticated || (eventSub.phase === 'idle' && eventSub.revoked.length === 0)) return null;

  let line: string | null = null;
  if (eventSub.phase === 'connected') line = t('twitch.eventSubLive');
  if (eventSub.phase === 'reconnecting') line = t('twitch.eventSubReconnecting');
  if (eventSub.phase === 'stopped') {
    line = eventSub.reason
      ? t('twitch.eventSubStopped', { reason: eventSub.reason })
      : t('twitch.eventSubStoppedNoReason');
  }

  return (
    <section className="twitch-panel" aria-label={t('twitch.title')} data-phase={eventSub.phase}>
      {line && (
        <p className="twitch-panel-line" role={eventSub.phase === 'stopped' ? 'alert' : 'status'}>
          {line}
        </p>
      )}
      {eventSub.revoked.map((r) => (
        <p key={r.type} className="twitch-panel-line">
          {t('twitch.subscriptionRevoked', { type: r.type, status: r.status })}
        </p>
      ))}
      {eventSub.phase === 'stopped' && (
        <Button
          size="sm"
          variant="outline"
          disabled={reconnecting}
          onClick={() => {
            setReconnecting(true);
            reconnect()
              .catch((error: unknown) => console.error('[TwitchAuth] Reconnect failed:', error))
              .finally(() => setReconnecting(false));
          }}
        >
          {t('twitch.reconnect')}
        </Button>
      )}
    </section>
  );
}
