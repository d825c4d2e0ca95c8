import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { Switch } from '../../components/ui';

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
      <Switch
        checked={isConnected}
        disabled={isConnecting}
        aria-labelledby={labelId}
        onCheckedChange={() => onToggleConnection()}
      />
    </div>
  );
}
