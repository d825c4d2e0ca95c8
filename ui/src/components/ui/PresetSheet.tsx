// A round button floating at the window's lower right that opens a sheet of
// presets sliding in from the right over a dimmed backdrop. Escape, the close
// button and a click on the backdrop close it.
import * as DialogPrimitive from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';
import { Button } from './Button';
import { Bookmark, X } from './icons';
import './presetSheet.css';

export interface PresetSheetProps {
  title: string;
  description?: string;
  children: ReactNode;
}

export function PresetSheet({ title, description, children }: PresetSheetProps) {
  return (
    <DialogPrimitive.Root>
      <DialogPrimitive.Trigger asChild>
        <button type="button" className="preset-sheet-button" aria-label={title}>
          <Bookmark size={22} aria-hidden />
        </button>
      </DialogPrimitive.Trigger>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="preset-sheet-overlay" />
        <DialogPrimitive.Content className="preset-sheet" aria-describedby={undefined}>
          <div className="preset-sheet-header">
            <DialogPrimitive.Title className="preset-sheet-title">{title}</DialogPrimitive.Title>
            <DialogPrimitive.Close asChild>
              <Button variant="ghost" size="icon-sm" aria-label="Close">
                <X size={16} aria-hidden />
              </Button>
            </DialogPrimitive.Close>
          </div>
          {description && <p className="preset-sheet-description">{description}</p>}
          <div className="preset-sheet-body">{children}</div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
