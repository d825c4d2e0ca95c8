// Plugs the VTube Studio folder into the folder permissions dialog.
import { registerFolderSection } from '../services/registry';
import { VtsFolderSection } from './VtsFolderSection';

registerFolderSection(VtsFolderSection);
