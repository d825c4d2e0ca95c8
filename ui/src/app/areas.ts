// Feature areas that plug into the frame (the VTube Studio client, the hotkey
// buttons, the folder section...) register themselves when their module is
// loaded; each adds its side-effect import here, or in laterAreas.ts when the
// first screen does not show it. The sequences that start and stop the areas
// around a VTube Studio connection are handed to the client here as well: the
// client itself knows nothing of OBS, Twitch or the sources.
import '../vts/register';
import '../hotkeys/register';
import '../vtsFolder/register';
import '../modelInfo/register';
import '../hotkeySheet/register';
import { afterFirstPaint } from '../lib/afterFirstPaint';
import { loadingLaterAreas } from '../services/registry';
import { installVtsConnectionSequences } from './vtsConnectionSequences';

installVtsConnectionSequences();

let later: Promise<void> | null = null;

/**
 * Loads the areas of laterAreas.ts once the first screen is drawn. Whoever
 * needs what they register (the connection's sequences, the back end's
 * preset actions) waits for them through the registry.
 */
export function loadLaterAreas(): Promise<void> {
  if (!later) {
    later = afterFirstPaint()
      .then(() => import('./laterAreas'))
      .then(
        () => undefined,
        (error: unknown) => {
          console.error('[Areas] The areas after the first screen failed to load:', error);
          throw error;
        },
      );
    loadingLaterAreas(later);
  }
  return later;
}
