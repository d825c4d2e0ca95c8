import { useTranslation } from 'react-i18next';
import { Button } from '../components/ui';
import { Folder } from '../components/ui/icons';
import { isFolderGranted, useVtsFolderStore } from './folderStore';
import { VtsFolderPicker } from './VtsFolderPicker';

/** The folder permissions dialog's section for the VTube Studio models folder. */
export function VtsFolderSection() {
  const { t } = useTranslation();
  const folderPath = useVtsFolderStore((s) => s.folderPath);
  const granted = useVtsFolderStore(isFolderGranted);
  const setFolderPath = useVtsFolderStore((s) => s.setFolderPath);
  return (
    <section className="folder-section">
      <h3 className="folder-section-title">
        <Folder size={16} aria-hidden /> {t('vtsFolder.title')}
      </h3>
      <p className="muted">{granted ? t('vtsFolder.connected') : t('vtsFolder.description')}</p>
      <VtsFolderPicker
        currentPath={folderPath}
        onPathSelected={(path) => void setFolderPath(path)}
        trigger={
          <Button variant="outline" size="sm">
            <Folder size={16} aria-hidden />
            {folderPath ? t('vtsFolder.changeFolder') : t('vtsFolder.selectFolder')}
          </Button>
        }
      />
    </section>
  );
}
