import { AlertCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export function ConnectionErrorBanner({ connectionError }: { connectionError: string | null }) {
  const { t } = useTranslation();
  if (!connectionError) return null;
  return (
    <div role="alert" className="vts-error-banner">
      <AlertCircle size={16} aria-hidden="true" />
      <div>
        <p className="vts-error-title">{t('header.connectionFailed')}</p>
        <p className="vts-error-body">{connectionError}</p>
      </div>
    </div>
  );
}
