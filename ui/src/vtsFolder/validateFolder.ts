// Checks that a picked folder is VTube Studio's models folder: at least one
// of its direct sub-folders holds a ".vtube.json" file. Only that one level
// counts; files in the folder itself or deeper are not models.
import { errorText } from '../lib/errorText';
import { exists, readDir } from '../platform/fs';
import { MODEL_FILE_SUFFIX } from '../lib/modelFile';

/** The key of the error text, or null when the folder is valid. */
export type FolderValidation = { valid: true; models: number } | { valid: false; errorKey: string };

export async function validateVtsFolder(path: string): Promise<FolderValidation> {
  try {
    if (!(await exists(path))) return { valid: false, errorKey: 'vtsFolder.folderNotExist' };
    let entries;
    try {
      entries = await readDir(path);
    } catch (error) {
      console.error('Error reading folder contents:', errorText(error));
      return { valid: false, errorKey: 'vtsFolder.cannotReadFolder' };
    }
    let models = 0;
    for (const entry of entries) {
      if (!entry.isDirectory || !entry.name) continue;
      try {
        const inner = await readDir(`${path}/${entry.name}`);
        if (inner.some((file) => !file.isDirectory && file.name.endsWith(MODEL_FILE_SUFFIX))) models++;
      } catch {
        // An unreadable sub-folder is no model; the others still count.
      }
    }
    if (models === 0) return { valid: false, errorKey: 'vtsFolder.noVTSModels' };
    console.log(`Found ${models} VTube Studio models in folder:`, path);
    console.log('Folder validation passed for:', path);
    return { valid: true, models };
  } catch (error) {
    console.error('Error validating folder:', errorText(error));
    return { valid: false, errorKey: 'vtsFolder.validationFailed' };
  }
}
