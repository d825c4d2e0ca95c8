// The granted VTube Studio models folder, kept under "vts-settings-storage".
// The store only ever holds a path with the permission, or neither.
import { errorText } from '../lib/errorText';
import { allowDirectory, revokeDirectory } from '../platform/fsScope';
import { createPersistedStore } from '../stores/persisted';

export type FolderMountedCallback = (path: string) => void;

export interface VtsFolderState {
  folderPath: string | null;
  hasPermission: boolean;
  lastChecked: number | null;
  /** Grants and stores a folder; the empty text unmounts it. Never rejects. */
  setFolderPath(path: string): Promise<void>;
  /** Calls back with the path whenever a folder is granted after an unmounted state. */
  onFolderMounted(callback: FolderMountedCallback): () => void;
}

// Lives as long as the page; not persisted.
const mountedCallbacks = new Set<FolderMountedCallback>();

export const isFolderGranted = (s: Pick<VtsFolderState, 'folderPath' | 'hasPermission'>): boolean =>
  !!s.folderPath && s.hasPermission;

// Hooks of the model store, which clears its record on unmount; set by the
// model store itself so that the two modules do not import each other.
let clearCurrentModel: () => void = () => undefined;
export function setUnmountListener(listener: () => void): void {
  clearCurrentModel = listener;
}

export const useVtsFolderStore = createPersistedStore<VtsFolderState>(
  (set, get) => ({
    folderPath: null,
    hasPermission: false,
    lastChecked: null,
    async setFolderPath(path) {
      const wasGranted = isFolderGranted(get());
      if (path === '') {
        const previous = get().folderPath;
        try {
          // The agreement promises that unmounting revokes the access.
          if (previous) await revokeDirectory(previous);
        } catch (error) {
          console.error('Error unmounting folder:', errorText(error));
          return;
        }
        set({ folderPath: null, hasPermission: false, lastChecked: Date.now() });
        clearCurrentModel();
        return;
      }
      try {
        await allowDirectory(path);
        console.log('Successfully added VTS directory to filesystem scope:', path);
      } catch (error) {
        console.warn('Failed to add directory to filesystem scope:', errorText(error));
      }
      set({ folderPath: path, hasPermission: true, lastChecked: Date.now() });
      if (!wasGranted) {
        console.log('Live2D folder mounted for first time, triggering refresh:', path);
        for (const callback of [...mountedCallbacks]) {
          try {
            callback(path);
          } catch (error) {
            console.error('Error in folder mount callback:', error);
          }
        }
      }
    },
    onFolderMounted(callback) {
      mountedCallbacks.add(callback);
      return () => {
        mountedCallbacks.delete(callback);
      };
    },
  }),
  {
    name: 'vts-settings-storage',
    partialize: (s) => ({ folderPath: s.folderPath, hasPermission: s.hasPermission, lastChecked: s.lastChecked }),
    // A hand-edited item that holds one field without the other reads as no folder.
    merge: (stored, current) => {
      const folderPath = typeof stored.folderPath === 'string' && stored.folderPath !== '' ? stored.folderPath : null;
      const hasPermission = stored.hasPermission === true && folderPath !== null;
      const lastChecked = typeof stored.lastChecked === 'number' ? stored.lastChecked : null;
      return { ...current, folderPath: hasPermission ? folderPath : null, hasPermission, lastChecked };
    },
  },
);

export function resetVtsFolderStore(): void {
  mountedCallbacks.clear();
  useVtsFolderStore.setState({ folderPath: null, hasPermission: false, lastChecked: null });
}
