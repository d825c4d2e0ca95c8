import * as TooltipPrimitive from '@radix-ui/react-tooltip';
import { useRef, useState, type ReactNode } from 'react';

export const TooltipProvider = TooltipPrimitive.Provider;

/**
 * Whether an open dialog lies over the element: the last one opened is on
 * top (the page's one stacking order), and anything outside it is covered.
 */
function coveredByDialog(element: Element | null): boolean {
  const open = document.querySelectorAll('[role="dialog"][data-state="open"]');
  const top = open[open.length - 1];
  return !!top && !!element && !top.contains(element);
}

export function Tooltip({ content, children }: { content: ReactNode; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  // Tooltips share the layer of dialogs and lists, so one whose trigger a
  // dialog has covered (focus or the pointer left behind) would show over it.
  return (
    <TooltipPrimitive.Root open={open} onOpenChange={(next) => setOpen(next && !coveredByDialog(trigger.current))}>
      <TooltipPrimitive.Trigger asChild ref={trigger}>
        {children}
      </TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content className="tooltip" sideOffset={6}>
          {content}
          <TooltipPrimitive.Arrow className="tooltip-arrow" />
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}
