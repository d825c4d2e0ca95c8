import { useEffect, useMemo, useRef, useState } from 'react';
import { useButtonStateStore } from './buttonStateStore';
import { useVtsConnectionStore, vtsService } from '../vts';
import { hotkeyRecordsOf, type HotkeyRecord } from '../vtsFolder';
import { sameHotkeyIds, sectionsByType } from './sections';
import { SectionColumns } from './SectionColumns';
import { useHotkeyLogic } from './useHotkeyLogic';

const listFor = (map: Record<string, unknown[]>, modelId: string) =>
  hotkeyRecordsOf(Object.hasOwn(map, modelId) ? map[modelId] : []);

/** Type mode: VTube Studio's hotkey list of the current model, one section per type. */
export function HotkeyAccordion({ isConnected, columns }: { isConnected: boolean; columns: number }) {
  const [hotkeys, setHotkeys] = useState<HotkeyRecord[]>(() =>
    isConnected && vtsService.modelId ? listFor(vtsService.hotkeys, vtsService.modelId) : [],
  );
  const { updateExpressionButtonStates, updateAnimationButtonStates, handleHotkeyClick } = useHotkeyLogic(hotkeys);

  // A list with the same ids in the same order is not taken: names and
  // types stay as first shown until the list changes in length or ids.
  useEffect(() => {
    const onUpdated = (map: unknown) => {
      const next = listFor((map ?? {}) as Record<string, unknown[]>, vtsService.modelId);
      setHotkeys((shown) => (sameHotkeyIds(shown, next) ? shown : next));
    };
    vtsService.on('hotkeysUpdated', onUpdated);
    return () => {
      vtsService.off('hotkeysUpdated', onUpdated);
    };
  }, []);

  const connectionModelId = useVtsConnectionStore((s) => s.modelId);
  const remembered = useRef<string | null>(vtsService.modelId);
  useEffect(() => {
    if (!isConnected) {
      setHotkeys([]);
      remembered.current = null;
      return;
    }
    if (connectionModelId === remembered.current) return;
    const store = useButtonStateStore.getState();
    if (remembered.current) store.clearButtonStates(remembered.current);
    if (connectionModelId) store.clearButtonStates(connectionModelId);
    remembered.current = connectionModelId;
    vtsService.requestExpressionStateUpdate();
    if (vtsService.expressions.length > 0) updateExpressionButtonStates(vtsService.expressions);
  }, [isConnected, connectionModelId, updateExpressionButtonStates]);

  // VTube Studio's expression state may have come before the list it applies to.
  useEffect(() => {
    if (hotkeys.length > 0 && vtsService.expressions.length > 0) updateExpressionButtonStates(vtsService.expressions);
  }, [hotkeys, updateExpressionButtonStates]);

  useEffect(() => {
    vtsService.on('expressionsUpdated', updateExpressionButtonStates);
    vtsService.on('animationStateUpdated', updateAnimationButtonStates);
    return () => {
      vtsService.off('expressionsUpdated', updateExpressionButtonStates);
      vtsService.off('animationStateUpdated', updateAnimationButtonStates);
    };
  }, [updateExpressionButtonStates, updateAnimationButtonStates]);

  const sections = useMemo(() => sectionsByType(hotkeys), [hotkeys]);
  return (
    <SectionColumns
      viewKey="hotkeys-type"
      sections={sections}
      columns={columns}
      isConnected={isConnected}
      onHotkeyClick={handleHotkeyClick}
    />
  );
}
