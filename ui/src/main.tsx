// The page's entry, kept small so that it runs as soon as the page arrives:
// the call channel, the colour scheme and the reads that the first screen
// waits for start here, while the frame (app/start.tsx) loads.
import { getBridge } from './platform/bridge';
import { useThemeStore, watchSystemScheme } from './stores/themeStore';
import { startPluginTokenRead } from './vts/persistence';
import './styles/index.css';

// The call channel's dispatcher must exist before the back end emits anything.
getBridge();
// Whether the page connects to VTube Studio at start waits for this read.
startPluginTokenRead();
// Creating the store reads "vts_theme" and applies scheme and palette before the first paint.
useThemeStore.getState();
watchSystemScheme();

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element');
import('./app/start')
  .then(({ start }) => start(container))
  .catch((error: unknown) => console.error('[App] The page failed to start:', error));
