import { memo, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ThemeHC } from '../stores/palette';
import { Button, Popover, PopoverContent, PopoverTrigger, Tooltip } from '../components/ui';
import { Palette, RotateCcw } from '../components/ui/icons';
import { ColorWheel } from './ColorWheel';
import { hsvToRgb, rgbToThemeHC, themeHCToWheel, type Hsv } from './colorConvert';

export const APPLY_DELAY_MS = 50;
export const FOLLOW_DELAY_MS = 100;

export interface ThemeColorPickerProps {
  themeHC: ThemeHC;
  setThemeHC(partial: Partial<ThemeHC>): void;
  resetThemeColor(): void;
}

function ThemeColorPickerImpl({ themeHC, setThemeHC, resetThemeColor }: ThemeColorPickerProps) {
  const { t } = useTranslation();
  const [wheel, setWheel] = useState<Hsv>(() => themeHCToWheel(themeHC));
  const picking = useRef(false);
  const applyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const followTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Follow outside changes (reset, restore) unless the user's own pick is still
  // travelling through the debounce: that pick would otherwise jump back.
  const { h, c } = themeHC;
  useEffect(() => {
    if (!picking.current) setWheel(themeHCToWheel({ h, c }));
  }, [h, c]);

  useEffect(
    () => () => {
      if (applyTimer.current) clearTimeout(applyTimer.current);
      if (followTimer.current) clearTimeout(followTimer.current);
    },
    [],
  );

  const onPick = (hsv: Hsv) => {
    picking.current = true;
    setWheel(hsv);
    if (applyTimer.current) clearTimeout(applyTimer.current);
    if (followTimer.current) clearTimeout(followTimer.current);
    applyTimer.current = setTimeout(() => {
      setThemeHC(rgbToThemeHC(hsvToRgb(hsv)));
      followTimer.current = setTimeout(() => {
        picking.current = false;
      }, FOLLOW_DELAY_MS);
    }, APPLY_DELAY_MS);
  };

  return (
    <div className="settings-row">
      <div className="settings-label">
        <Palette size={16} aria-hidden />
        <span>{t('settings.themeColor')}</span>
      </div>
      <div className="settings-control theme-color-controls">
        <Popover>
          <PopoverTrigger asChild>
            <button
              type="button"
              className="color-swatch"
              aria-label={t('settings.themeColor')}
              style={{ background: `oklch(0.80 ${themeHC.c} ${themeHC.h})` }}
              data-testid="theme-color-swatch"
            />
          </PopoverTrigger>
          <PopoverContent side="top" className="color-popover">
            <ColorWheel value={wheel} onPick={onPick} label={t('settings.themeColor')} />
          </PopoverContent>
        </Popover>
        <Tooltip content="Reset to default color">
          <Button variant="ghost" size="icon-sm" onClick={resetThemeColor} aria-label="Reset to default color">
            <RotateCcw size={14} aria-hidden />
          </Button>
        </Tooltip>
      </div>
    </div>
  );
}

export const ThemeColorPicker = memo(
  ThemeColorPickerImpl,
  (a, b) =>
    a.themeHC.h === b.themeHC.h &&
    a.themeHC.c === b.themeHC.c &&
    a.setThemeHC === b.setThemeHC &&
    a.resetThemeColor === b.resetThemeColor,
);
