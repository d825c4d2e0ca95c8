import * as Collapsible from '@radix-ui/react-collapsible';
import { useState, type ReactNode } from 'react';
import { cn } from '../../lib/cn';
import { CardContainer } from './Card';
import { ChevronDown } from './icons';

export interface CollapsibleSectionProps {
  title: ReactNode;
  /** Extra content beside the title (a count, a switch). */
  adornment?: ReactNode;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  className?: string;
  children: ReactNode;
}

export function CollapsibleSection({
  title,
  adornment,
  open,
  defaultOpen = false,
  onOpenChange,
  className,
  children,
}: CollapsibleSectionProps) {
  const [innerOpen, setInnerOpen] = useState(defaultOpen);
  const isOpen = open ?? innerOpen;
  const setOpen = (next: boolean) => {
    if (open === undefined) setInnerOpen(next);
    onOpenChange?.(next);
  };
  return (
    <Collapsible.Root open={isOpen} onOpenChange={setOpen} asChild>
      <CardContainer variant="bordered" spacing="tight" className={cn('collapsible-section', className)}>
        <div className="collapsible-header">
          <Collapsible.Trigger className="collapsible-trigger">
            <span className="collapsible-title">{title}</span>
            <ChevronDown size={16} aria-hidden className={cn('chevron', isOpen && 'chevron-open')} />
          </Collapsible.Trigger>
          {adornment && <div className="collapsible-adornment">{adornment}</div>}
        </div>
        <Collapsible.Content className="collapsible-content">{children}</Collapsible.Content>
      </CardContainer>
    </Collapsible.Root>
  );
}
