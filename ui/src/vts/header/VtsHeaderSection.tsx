import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useVtsConnectionStore } from '../connectionStore';
import { AppHeader } from './AppHeader';
import { LoadingOverlay } from './LoadingOverlay';
import { useHeaderState } from './useHeaderState';

export const HEADER_OVERLAY_TIMEOUT_MS = 3000;

// The main page's share of the header: the two loading overlays over the
// window and the header row itself. The frame places this at the top of the
// main page's column.
export function VtsHeaderSection({ modelIcon, settingsMenu }: { modelIcon?: ReactNode; settingsMenu?: ReactNode }) {
  const { t } = useTranslation();
  const state = useHeaderState();
  const isConnecting = useVtsConnectionStore((s) => s.isConnecting);
  return (
    <>
      <LoadingOverlay
        visible={isConnecting}
        text={t('common.connectingToVTS')}
        timeout={HEADER_OVERLAY_TIMEOUT_MS}
        onTimeout={() => console.warn('VTS connection timeout - taking longer than expected')}
      />
      <LoadingOverlay
        visible={state.isLoading}
        text="Loading Model..."
        timeout={HEADER_OVERLAY_TIMEOUT_MS}
        onTimeout={() => console.warn('Model loading timeout - taking longer than expected')}
      />
      <div className="vts-header-enter">
        <AppHeader
          {...state}
          onToggleConnection={() => void state.onToggleConnection()}
          modelIcon={modelIcon}
          settingsMenu={settingsMenu}
        />
      </div>
    </>
  );
}
