// Grants and revocations of folders in the page's readable scope (the fs
// facility and the asset protocol read the same scope).
import { invoke } from './bridge';

/** Grants a folder recursively; the grant persists across runs. */
export function allowDirectory(directoryPath: string): Promise<void> {
  return invoke<void>('allow_directory_in_fs_scope', { directoryPath });
}

/**
 * Takes back every grant of a folder, whether it came from
 * allowDirectory() or from picking it in the native dialog; also persisted.
 */
export function revokeDirectory(path: string): Promise<void> {
  return invoke<void>('plugin:fs-scope|revoke_directory', { path });
}
