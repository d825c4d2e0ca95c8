// The back end's "trigger_vts_model_position_preset": the relay has logged the
// request and checked the connection; this finds the preset and moves to it.
import type { MoveModelOptions } from '../vts';
import { useModelControlStore } from './modelControlStore';

const TAG = '[VtsGraphIntegration]';

export function applyPositionPresetRequest(
  data: Record<string, unknown>,
  moveModel: (request: MoveModelOptions) => void,
): void {
  const id = data.preset_id;
  const store = useModelControlStore.getState();
  const key = typeof id === 'number' && Number.isSafeInteger(id) ? String(id) : id;
  const preset = typeof key === 'string' ? store.presetPositions.find((p) => p.id === key) : undefined;
  if (!preset) {
    console.warn(`${TAG} Position preset not found:`, id);
    return;
  }
  console.log(`${TAG} Applying position preset:`, preset.name);
  store.setLocalPosition(preset.position);
  moveModel({ timeInSeconds: store.fadeTime, valuesAreRelativeToModel: false, ...preset.position });
}
