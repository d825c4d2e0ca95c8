// Feature areas that plug into the frame (the VTube Studio client, the hotkey
// buttons, the folder section...) register themselves when their module is
// loaded; each adds its side-effect import here, or in laterAreas.ts when the
// first screen does not need it. The sequences that start and stop the areas
// around a VTube Studio connection are handed to the client here as well: the
// client itself knows nothing of OBS, Twitch or the sources.
import '../vts/register';
import '../hotkeys/register';
import '../vtsFolder/register';
import '../modelInfo/register';
import '../hotkeys/sheet/register';
import { afterFirstPaint } from '../lib/afterFirstPaint';
import { provideLaterAreas } from '../services/registry';
import { installVtsConnectionSequences } from './vtsConnectionSequences';

installVtsConnectionSequences();

// The areas of laterAreas.ts load the first time something needs what they
// register (the connection's sequences, the parameter relay, a preset
// action), never before the first screen is drawn. A window that never
// connects never loads them.
provideLaterAreas(() =>
  afterFirstPaint()
    .then(() => import('./laterAreas'))
    .catch((error: unknown) => {
      console.error('[Areas] The areas after the first screen failed to load:', error);
      throw error;
    }),
);
