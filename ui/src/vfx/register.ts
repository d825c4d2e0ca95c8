// Plugs the VFX tab's stores into the VTube Studio connection (each
// disconnection clears the effect states) and carries out the back end's
// effects-preset action.
import { provideVtsDependents, registerVtsRequestHandler } from '../services/registry';
import { vtsService } from '../vts';
import { clearEffectsData } from './postProcessing';
import { useVFXStore } from './vfxStore';

const TAG = '[VtsGraphIntegration]';

provideVtsDependents({ effects: { clearEffectsData } });

registerVtsRequestHandler('trigger_vts_effects_preset', (data) => {
  const id = data.preset_id;
  console.log(`${TAG} VTS is connected, proceeding with preset application`);
  console.log(`${TAG} VFX store imported, calling applyPreset method`);
  if (typeof id === 'string' && useVFXStore.getState().applyPreset(id, vtsService)) {
    console.log(`${TAG} ✅ Successfully applied VTS effects preset:`, id);
  } else {
    console.warn(`${TAG} ❌ Failed to apply VTS effects preset:`, id);
  }
});
