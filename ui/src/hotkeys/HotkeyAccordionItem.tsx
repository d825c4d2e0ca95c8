import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { CollapsibleSection } from '../components/ui';
import { HotkeyButton } from './HotkeyButton';
import type { HotkeyRecord } from '../vtsFolder';
import { sameHotkeyIds } from './sections';

export interface HotkeyGridProps {
  hotkeys: HotkeyRecord[];
  isConnected: boolean;
  onHotkeyClick(hotkey: HotkeyRecord): void;
}

function Grid({ hotkeys, isConnected, onHotkeyClick }: HotkeyGridProps) {
  return (
    <div className="hotkey-grid">
      {hotkeys.map((hotkey) => (
        <HotkeyButton key={hotkey.hotkeyID} hotkey={hotkey} isConnected={isConnected} onClick={onHotkeyClick} />
      ))}
    </div>
  );
}

export const HotkeyButtonGrid = memo(
  Grid,
  (a, b) =>
    a.hotkeys.length === b.hotkeys.length &&
    a.hotkeys[0]?.hotkeyID === b.hotkeys[0]?.hotkeyID &&
    a.hotkeys.at(-1)?.hotkeyID === b.hotkeys.at(-1)?.hotkeyID &&
    a.isConnected === b.isConnected &&
    a.onHotkeyClick === b.onHotkeyClick,
);

export interface HotkeyAccordionItemProps extends HotkeyGridProps {
  /** The section key: a type identifier or a folder name. */
  type: string;
  open: boolean;
  onOpenChange(key: string, open: boolean): void;
}

function Item({ type, hotkeys, isConnected, onHotkeyClick, open, onOpenChange }: HotkeyAccordionItemProps) {
  const { t, i18n } = useTranslation();
  const titleKey = `hotkeys.types.${type}`;
  const title = i18n.exists(titleKey) ? t(titleKey) : type;
  return (
    <CollapsibleSection
      className="hotkey-section"
      title={
        <>
          {title}
          <span className="badge hotkey-count">{hotkeys.length}</span>
        </>
      }
      open={open}
      onOpenChange={(next) => onOpenChange(type, next)}
    >
      <HotkeyButtonGrid hotkeys={hotkeys} isConnected={isConnected} onHotkeyClick={onHotkeyClick} />
    </CollapsibleSection>
  );
}

export const HotkeyAccordionItem = memo(
  Item,
  (a, b) =>
    a.type === b.type &&
    sameHotkeyIds(a.hotkeys, b.hotkeys) &&
    a.isConnected === b.isConnected &&
    a.onHotkeyClick === b.onHotkeyClick &&
    a.open === b.open &&
    a.onOpenChange === b.onOpenChange,
);
