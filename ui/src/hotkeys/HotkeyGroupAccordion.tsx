import type { HotkeyRecord } from '../vtsFolder';
import type { HotkeySection } from './sections';
import { SectionColumns } from './SectionColumns';

/** Folder mode: the model file's active hotkeys, one section per author's folder. */
export function HotkeyGroupAccordion({
  sections,
  columns,
  isConnected,
  onHotkeyClick,
}: {
  sections: HotkeySection[];
  columns: number;
  isConnected: boolean;
  onHotkeyClick(hotkey: HotkeyRecord): void;
}) {
  if (sections.length === 0) return <p className="hotkeys-loading">Loading hotkeys...</p>;
  return (
    <SectionColumns
      viewKey="hotkeys-folder"
      sections={sections}
      columns={columns}
      isConnected={isConnected}
      onHotkeyClick={onHotkeyClick}
    />
  );
}
