// The VFX tab's requests to VTube Studio and what follows a list reply or a
// disconnection. Every operation sends one PostProcessingUpdateRequest, and
// only while connected.
import type { PostProcessingData, PostProcessingOptions } from '../vts';
import { activationOnValue, numberText, readEffects, type Effect } from './effects';
import { useEffectStateStore, VFX_NAMESPACE, type EffectStateEntry } from './effectStateStore';

export interface PostProcessingClient {
  readonly isConnected: boolean;
  readonly postProcessingData: PostProcessingData | null;
  updatePostProcessing(options: PostProcessingOptions): void;
  requestPostProcessingList(): void;
}

export const TOGGLE_FADE_TIME = 0.1;
export const DISABLE_ALL_FADE_TIME = 0.3;

function send(client: PostProcessingClient, options: PostProcessingOptions): boolean {
  if (!client.isConnected) {
    console.warn('Cannot update post-processing: not connected to VTS');
    return false;
  }
  client.updatePostProcessing(options);
  return true;
}

// A value change keeps post-processing as a whole as VTube Studio has it.
const wholeOn = (client: PostProcessingClient) => client.postProcessingData?.active ?? true;

export function sendConfigChange(
  client: PostProcessingClient,
  configID: string,
  value: string,
  restricted = false,
): boolean {
  return send(client, {
    postProcessingOn: wholeOn(client),
    setPostProcessingValues: true,
    postProcessingValues: [{ configID, configValue: value }],
    postProcessingFadeTime: 0,
    setAllOtherValuesToDefault: false,
    usingRestrictedEffects: restricted,
  });
}

/** Switches an effect through its activation entry; an effect without one sends nothing. */
export function sendEffectToggle(client: PostProcessingClient, effect: Effect, on: boolean): boolean {
  const entry = effect.configEntries.find((e) => e.activationConfig);
  if (!entry) return false;
  return send(client, {
    postProcessingOn: wholeOn(client),
    setPostProcessingValues: true,
    postProcessingValues: [{ configID: entry.enumID, configValue: on ? numberText(activationOnValue(entry)) : '0' }],
    postProcessingFadeTime: TOGGLE_FADE_TIME,
    setAllOtherValuesToDefault: false,
    usingRestrictedEffects: effect.effectIsRestricted,
  });
}

export function sendPostProcessingToggle(client: PostProcessingClient, on: boolean): boolean {
  return send(client, { postProcessingOn: on, setPostProcessingValues: false });
}

export function sendDisableAll(client: PostProcessingClient): boolean {
  return send(client, {
    setPostProcessingValues: true,
    setAllOtherValuesToDefault: true,
    postProcessingValues: [],
    postProcessingFadeTime: DISABLE_ALL_FADE_TIME,
  });
}

/** Writes every effect's reported switch state into the "vfx" namespace, in one update. */
export function recordEffectStates(list: PostProcessingData | null): void {
  const effects = readEffects(list?.effects);
  if (effects.length === 0) return;
  const store = useEffectStateStore.getState();
  const entries: Record<string, EffectStateEntry> = {};
  for (const effect of effects) {
    const existing = store.getEffectState(VFX_NAMESPACE, effect.enumID);
    entries[effect.enumID] = existing
      ? { ...existing, isActive: effect.effectIsActive }
      : { isActive: effect.effectIsActive, isAnimating: false };
  }
  store.setMultipleEffectStates(VFX_NAMESPACE, entries);
  console.log(`Updated ${effects.length} effect states`);
}

const disconnectCallbacks = new Set<() => void>();

/** Adds a callback run at each disconnection; returns its remover. */
export function registerDisconnectCallback(callback: () => void): () => void {
  const entry = () => callback();
  disconnectCallbacks.add(entry);
  return () => disconnectCallbacks.delete(entry);
}

/** At each disconnection: the effect states go, and every disconnect callback runs. */
export function clearEffectsData(): void {
  useEffectStateStore.getState().clearEffectStates(VFX_NAMESPACE);
  for (const callback of [...disconnectCallbacks]) {
    try {
      callback();
    } catch (error) {
      console.error('Error executing disconnect callback:', error);
    }
  }
}
