import * as Switch from '@radix-ui/react-switch';
import { useId } from 'react';
import { useTranslation } from 'react-i18next';

export interface ConnectionToggleProps {
  isConnected: boolean;
  isConnecting: boolean;
  onToggleConnection(): void;
}

export function ConnectionToggle({ isConnected, isConnecting, onToggleConnection }: ConnectionToggleProps) {
  const { t } = useTranslation();
  const labelId = useId();
  const word = isConnecting ? t('header.connecting') : isConnected ? t('header.connected') : t('header.disconnected');
  return (
    <div className="vts-connection-toggle">
      <span id={labelId} className="vts-connection-state" data-connected={isConnected}>
        {word}
      </span>
      <Switch.Root
        className="vts-switch"
        checked={isConnected}
        disabled={isConnecting}
        aria-labelledby={labelId}
        onCheckedChange={() => onToggleConnection()}
      >
        <Switch.Thumb className="vts-switch-thumb" />
      </Switch.Root>
    </div>
  );
}
