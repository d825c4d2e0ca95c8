// Plugs the custom controllers' store into the VTube Studio connection: the
// automatic start after each authentication loads (and at the first one of
// a run restores) the controllers.
import { provideVtsDependents } from '../services/registry';
import { useManualControlStore } from './manualControlStore';

provideVtsDependents({ manualControl: { loadControllers: () => useManualControlStore.getState().loadControllers() } });
