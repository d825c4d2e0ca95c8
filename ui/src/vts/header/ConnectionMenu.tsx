import { Settings2 } from 'lucide-react';
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Popover, PopoverContent, PopoverTrigger, Switch } from '../../components/ui';
import { isValidVtsHost } from '../address';

export interface ConnectionMenuProps {
  port: string;
  onPortChange(port: string): void;
  vtsUrl: string;
  onVtsUrlChange(address: string): void;
  useCustomUrl: boolean;
  onUseCustomUrlChange(on: boolean): void;
  isConnected: boolean;
  isConnecting: boolean;
}

export function ConnectionMenu(props: ConnectionMenuProps) {
  const { port, onPortChange, vtsUrl, onVtsUrlChange, useCustomUrl, onUseCustomUrlChange, isConnected, isConnecting } =
    props;
  const { t } = useTranslation();
  const switchId = useId();
  const fieldId = useId();
  const locked = isConnected || isConnecting;
  const invalid = vtsUrl !== '' && !isValidVtsHost(vtsUrl);

  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="outline" className="vts-connection-menu-button">
          <Settings2 size={16} aria-hidden="true" />
          {useCustomUrl ? `${t('header.ip')}: ${vtsUrl}` : `${t('header.port')}: ${port}`}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" sideOffset={6} className="vts-connection-menu">
        <h3 className="vts-menu-title">{t('header.connectionSettings')}</h3>
        <p className="vts-menu-description">{t('header.connectionSettingsDescription')}</p>
        <div className="vts-menu-row">
          <label htmlFor={switchId}>{t('header.useCustomUrl')}</label>
          <Switch
            id={switchId}
            checked={useCustomUrl}
            disabled={locked}
            onCheckedChange={(on) => onUseCustomUrlChange(on)}
          />
        </div>
        {useCustomUrl ? (
          <div className="vts-menu-field">
            <label htmlFor={fieldId}>{t('header.ipAddressOrHostname')}</label>
            <input
              id={fieldId}
              type="text"
              className="vts-input"
              data-invalid={invalid}
              aria-invalid={invalid}
              placeholder={t('header.ipPlaceholder')}
              value={vtsUrl}
              disabled={locked}
              onChange={(e) => onVtsUrlChange(e.target.value)}
            />
            {invalid && <p className="vts-field-error">{t('header.invalidInput')}</p>}
            <p className="vts-field-help">{t('header.ipHelp')}</p>
          </div>
        ) : (
          <div className="vts-menu-field">
            <label htmlFor={fieldId}>{t('header.portNumber')}</label>
            <input
              id={fieldId}
              type="number"
              className="vts-input"
              placeholder="8001"
              min={1}
              max={65535}
              value={port}
              disabled={locked}
              onChange={(e) => onPortChange(e.target.value)}
            />
            <p className="vts-field-help">{t('header.portHelp', { port })}</p>
          </div>
        )}
        <p className="vts-menu-note">{t('header.restartNote')}</p>
      </PopoverContent>
    </Popover>
  );
}
