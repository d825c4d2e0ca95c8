import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, DialogTrigger } from '../components/ui';
import { AlertCircle, Folder, FolderOpen } from '../components/ui/icons';
import { errorText } from '../lib/errorText';
import { open as openDialog } from '../platform/dialog';
import { revokeDirectory } from '../platform/fsScope';
import { validateVtsFolder } from './validateFolder';

export interface VtsFolderPickerProps {
  currentPath?: string | null;
  onPathSelected(path: string): void;
  trigger?: ReactNode;
}

const AGREEMENT_POINTS = [1, 2, 3, 4] as const;

/**
 * Chooses the models folder, or with a folder set, unmounts it: changing the
 * folder means unmounting it and choosing again.
 */
export function VtsFolderPicker({ currentPath, onPathSelected, trigger }: VtsFolderPickerProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [validating, setValidating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const onOpenChange = (next: boolean) => {
    setOpen(next);
    if (!next) {
      // The tick lasts as long as the picker is on screen.
      setAgreed(false);
      setError(null);
    }
  };

  const browse = async () => {
    let picked: string | null;
    try {
      picked = await openDialog({
        directory: true,
        multiple: false,
        title: t('vtsFolder.selectTitle'),
        ...(currentPath ? { defaultPath: currentPath } : {}),
      });
    } catch (failure) {
      console.error('Error selecting folder:', errorText(failure));
      setError(t('vtsFolder.failedOpenDialog'));
      return;
    }
    if (!picked) return;
    setError(null);
    setValidating(true);
    try {
      const result = await validateVtsFolder(picked);
      if (result.valid) {
        onPathSelected(picked);
        onOpenChange(false);
      } else {
        setError(t(result.errorKey));
        // The native dialog granted the pick; a refused folder keeps no access.
        revokeDirectory(picked).catch((failure) =>
          console.warn('Failed to revoke the refused folder:', errorText(failure)),
        );
      }
    } finally {
      setValidating(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogTrigger asChild>
        {trigger ?? (
          <Button variant="outline" size="sm">
            <Folder size={16} aria-hidden />
            {currentPath ? t('vtsFolder.changeVTSFolder') : t('vtsFolder.selectVTSFolder')}
          </Button>
        )}
      </DialogTrigger>
      <DialogContent className="vts-folder-picker">
        <DialogTitle>{t('vtsFolder.selectTitle')}</DialogTitle>
        <DialogDescription>{t('vtsFolder.selectDescription')}</DialogDescription>
        {currentPath ? (
          <div className="folder-picker-body">
            <div className="notice notice-success">
              <p className="notice-title">{t('vtsFolder.currentFolder')}</p>
              <p className="folder-path">{currentPath}</p>
            </div>
            <Button
              variant="destructive"
              className="full-width"
              onClick={() => {
                onPathSelected('');
                onOpenChange(false);
              }}
            >
              {t('vtsFolder.unmountFolder')}
            </Button>
          </div>
        ) : (
          <div className="folder-picker-body">
            <div className="notice agreement-box">
              <p className="notice-title">{t('vtsFolder.agreementHeader')}</p>
              <ul className="agreement-points">
                {AGREEMENT_POINTS.map((n) => (
                  <li key={n}>{`• ${t(`vtsFolder.agreementPoint${n}`)}`}</li>
                ))}
              </ul>
              <label className="agreement-check" htmlFor="agreement-checkbox">
                <input
                  id="agreement-checkbox"
                  type="checkbox"
                  checked={agreed}
                  onChange={(e) => setAgreed(e.currentTarget.checked)}
                />
                {t('vtsFolder.agree')}
              </label>
            </div>
            <Button className="full-width" disabled={!agreed || validating} onClick={() => void browse()}>
              <FolderOpen size={16} aria-hidden />
              {validating ? t('vtsFolder.validating') : t('vtsFolder.browseFolder')}
            </Button>
          </div>
        )}
        {error && (
          <div className="notice notice-error" role="alert">
            <AlertCircle size={16} aria-hidden />
            <p>
              <strong>{t('vtsFolder.error')}</strong> {error}
            </p>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
