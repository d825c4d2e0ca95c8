import { Command } from 'cmdk';
import { Check, ChevronsUpDown } from 'lucide-react';
import { useRef, useState } from 'react';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/ui';

export interface SearchableSelectOption {
  value: string;
  label: string;
  keywords?: string[];
}

export interface SearchableSelectProps {
  options: SearchableSelectOption[];
  value: string;
  onSelect(value: string): void;
  placeholder?: string;
  searchPlaceholder?: string;
  emptyMessage?: string;
  disabled?: boolean;
  className?: string;
  contentClassName?: string;
}

// A combobox whose list is filtered and ranked by cmdk's fuzzy scoring over
// each option's value and keywords.
export function SearchableSelect({
  options,
  value,
  onSelect,
  placeholder = 'Select option...',
  searchPlaceholder = 'Search...',
  emptyMessage = 'No options found.',
  disabled = false,
  className,
  contentClassName,
}: SearchableSelectProps) {
  const [open, setOpen] = useState(false);
  const [width, setWidth] = useState<number | undefined>(undefined);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const selected = options.find((option) => option.value === value);

  const onOpenChange = (next: boolean) => {
    if (next) setWidth(triggerRef.current?.getBoundingClientRect().width);
    setOpen(next);
  };

  return (
    <Popover open={open && !disabled} onOpenChange={onOpenChange}>
      <PopoverTrigger asChild disabled={disabled}>
        <button
          ref={triggerRef}
          type="button"
          role="combobox"
          aria-expanded={open && !disabled}
          disabled={disabled}
          className={['vts-select-trigger', className].filter(Boolean).join(' ')}
        >
          <span className="vts-select-label">{selected ? selected.label : placeholder}</span>
          <ChevronsUpDown size={16} aria-hidden="true" />
        </button>
      </PopoverTrigger>
      <PopoverContent
        align="start"
        sideOffset={4}
        className={['vts-select-content', contentClassName].filter(Boolean).join(' ')}
        style={{ width }}
      >
        <Command>
          <Command.Input autoFocus placeholder={searchPlaceholder} className="vts-select-search" />
          <Command.List className="vts-select-list">
            <Command.Empty className="vts-select-empty">{emptyMessage}</Command.Empty>
            {options.map((option, index) => (
              <Command.Item
                key={`${index}:${option.value}`}
                value={option.value}
                keywords={option.keywords}
                className="vts-select-item"
                onSelect={() => {
                  onSelect(option.value === value ? '' : option.value);
                  setOpen(false);
                }}
              >
                <Check
                  size={16}
                  aria-hidden="true"
                  className="vts-select-check"
                  style={{ opacity: option.value === value ? 1 : 0 }}
                />
                {option.label}
              </Command.Item>
            ))}
          </Command.List>
        </Command>
      </PopoverContent>
    </Popover>
  );
}
