import { useCallback, useMemo, useState } from 'react';
import type { HotkeyRecord } from '../vtsFolder';
import { useAccordionStore, type AccordionViewKey } from './accordionStore';
import { HotkeyAccordionItem } from './HotkeyAccordionItem';
import { openSections, placeInColumns, toggledSections, type HotkeySection } from './sections';

export interface SectionColumnsProps {
  viewKey: AccordionViewKey;
  sections: HotkeySection[];
  columns: number;
  isConnected: boolean;
  onHotkeyClick(hotkey: HotkeyRecord): void;
}

/** The card area: section cards in columns, with the open cards of the view. */
export function SectionColumns({ viewKey, sections, columns, isConnected, onHotkeyClick }: SectionColumnsProps) {
  const stored = useAccordionStore((s) => s.getExpandedItems(viewKey));
  const setExpandedItems = useAccordionStore((s) => s.setExpandedItems);

  // The sections present when the area was first shown; forgotten when the
  // area goes away (no section left), so its next showing counts as first.
  const [firstShown, setFirstShown] = useState<string[] | null>(null);
  const present = useMemo(() => sections.map((s) => s.key), [sections]);
  if (present.length === 0 && firstShown !== null) setFirstShown(null);
  else if (present.length > 0 && firstShown === null) setFirstShown(present);

  const open = useMemo(
    () => openSections(stored, present, present.length === 0 ? [] : (firstShown ?? present)),
    [stored, present, firstShown],
  );
  const onOpenChange = useCallback(
    (key: string, isOpen: boolean) => setExpandedItems(viewKey, toggledSections(open, key, isOpen)),
    [setExpandedItems, viewKey, open],
  );

  if (sections.length === 0) return null;
  return (
    <div className="hotkey-columns" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {placeInColumns(sections, columns).map((column, i) => (
        <div key={i} className="hotkey-column" data-testid="hotkey-column">
          {column.map((section) => (
            <HotkeyAccordionItem
              key={section.key}
              type={section.key}
              hotkeys={section.hotkeys}
              isConnected={isConnected}
              onHotkeyClick={onHotkeyClick}
              open={open.includes(section.key)}
              onOpenChange={onOpenChange}
            />
          ))}
        </div>
      ))}
    </div>
  );
}
