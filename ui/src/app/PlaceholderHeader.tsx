import { useTranslation } from 'react-i18next';
import { CardContainer } from '../components/ui';
import { SettingsMenu } from '../settings/SettingsMenu';
import { PRODUCT_NAME } from './constants';
import { useVtsConnected } from '../services/registry';

/**
 * The header row until the VTube Studio area supplies its own (with the
 * connection switch and model selector): the product name, the connection
 * state and the settings menu.
 */
export function AppHeader() {
  const { t } = useTranslation();
  const connected = useVtsConnected();
  return (
    <CardContainer variant="rounded" spacing="tight" className="app-header">
      <div className="app-header-row">
        <div className="app-header-brand">
          <span className="brand-mark" aria-hidden>
            L
          </span>
          <span className="brand-name">{PRODUCT_NAME}</span>
        </div>
        <div className="app-header-controls">
          <span className={connected ? 'status-pill status-on' : 'status-pill'} role="status">
            <span className="status-dot" aria-hidden />
            {connected ? t('header.connected') : t('header.disconnected')}
          </span>
          <SettingsMenu />
        </div>
      </div>
    </CardContainer>
  );
}

/** The header's connection and model-loading notices (the real header brings its own). */
export function HeaderNotices() {
  return null;
}
