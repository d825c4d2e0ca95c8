// Plugs the Positions tab's store into the VTube Studio connection (it follows
// the position reports from each authentication to the next disconnection)
// and carries out the back end's position-preset action.
import { provideVtsDependents, registerVtsRequestHandler } from '../services/registry';
import { vtsService } from '../vts';
import { applyPositionPresetRequest } from './presetAction';
import { initializeModelControlStore, useModelControlStore } from './modelControlStore';

provideVtsDependents({
  modelControl: {
    initializeModelControlStore,
    cleanupEventHandlers: () => useModelControlStore.getState()._cleanupEventHandlers(),
  },
});

registerVtsRequestHandler('trigger_vts_model_position_preset', (data) =>
  applyPositionPresetRequest(data, (request) => vtsService.moveModel(request)),
);
