// The VFX tab's hold on the effect list: asks VTube Studio for it once per
// showing and per connection, follows every list reply and post-processing
// event while shown, and lets the list go when the connection ends.
import { useCallback, useEffect, useRef, useState } from 'react';
import { vtsService, type PostProcessingData } from '../vts';
import type { Effect } from './effects';
import { useEffectStateStore, VFX_NAMESPACE } from './effectStateStore';
import {
  recordEffectStates,
  registerDisconnectCallback,
  sendConfigChange,
  sendDisableAll,
  sendEffectToggle,
  sendPostProcessingToggle,
} from './postProcessing';

export function usePostProcessing(isConnected: boolean) {
  const [data, setData] = useState<PostProcessingData | null>(() =>
    isConnected ? vtsService.postProcessingData : null,
  );
  const requested = useRef(false);

  useEffect(() => {
    if (!isConnected) {
      setData(null);
      requested.current = false;
      useEffectStateStore.getState().clearEffectStates(VFX_NAMESPACE);
      return;
    }
    const onUpdated = (list: unknown) => {
      const next = list as PostProcessingData | null;
      setData(next);
      recordEffectStates(next);
    };
    const onEvent = () => vtsService.requestPostProcessingList();
    vtsService.on('postProcessingUpdated', onUpdated);
    vtsService.on('postProcessingEvent', onEvent);
    if (!requested.current) {
      requested.current = true;
      console.log('Requesting initial post-processing data');
      vtsService.requestPostProcessingList();
    }
    return () => {
      vtsService.off('postProcessingUpdated', onUpdated);
      vtsService.off('postProcessingEvent', onEvent);
    };
  }, [isConnected]);

  return {
    data,
    handleConfigChange: useCallback(
      (configID: string, value: string, restricted = false) =>
        sendConfigChange(vtsService, configID, value, restricted),
      [],
    ),
    handleEffectToggle: useCallback((effect: Effect, on: boolean) => sendEffectToggle(vtsService, effect, on), []),
    handlePostProcessingToggle: useCallback((on: boolean) => sendPostProcessingToggle(vtsService, on), []),
    handleDisableAllEffects: useCallback(() => sendDisableAll(vtsService), []),
    registerDisconnectCallback,
  };
}
