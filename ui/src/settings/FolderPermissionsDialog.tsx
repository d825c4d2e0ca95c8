import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useServiceRegistry } from '../services/registry';
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, DialogTrigger } from '../components/ui';
import { Folder } from '../components/ui/icons';

/**
 * The folder grants dialog. Its folder section is supplied by the VTube Studio
 * folder area (registered as `folderSection`); until that area is present the
 * section says what is missing and offers no action.
 */
export function FolderPermissionsDialog({ trigger }: { trigger?: ReactNode }) {
  const { t } = useTranslation();
  const FolderSection = useServiceRegistry((s) => s.folderSection);
  return (
    <Dialog>
      <DialogTrigger asChild>
        {trigger ?? (
          <Button variant="outline" className="full-width">
            Manage Folder Permissions
          </Button>
        )}
      </DialogTrigger>
      <DialogContent className="folder-permissions-dialog">
        <DialogTitle>Folder Permissions</DialogTitle>
        <DialogDescription>Manage access to your VTube Studio folders for models.</DialogDescription>
        <div className="dialog-body">
          {FolderSection ? (
            <FolderSection />
          ) : (
            <section className="folder-section">
              <h3 className="folder-section-title">
                <Folder size={16} aria-hidden /> {t('vtsFolder.title')}
              </h3>
              <p className="muted">{t('vtsFolder.description')}</p>
              <p className="muted small">Folder access is not available in this build.</p>
            </section>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
