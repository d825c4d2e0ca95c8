import { ChevronsUpDown } from 'lucide-react';
import { Suspense, useEffect, useRef, useState } from 'react';
import { lazyArea, Popover, PopoverContent, PopoverTrigger } from '../../components/ui';
import { afterFirstPaint } from '../../lib/afterFirstPaint';
import type { SearchableSelectOption } from './SearchableList';

export type { SearchableSelectOption };

// The searchable list is no part of the first screen; it loads after the
// first paint, or when the select is opened before that.
const SearchableList = lazyArea('The model list', async () => (await import('./SearchableList')).SearchableList);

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

// A combobox whose list (SearchableList) is filtered and ranked by cmdk's
// fuzzy scoring over each option's value and keywords.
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

  useEffect(() => {
    void afterFirstPaint().then(SearchableList.preload);
  }, []);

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
        <Suspense fallback={<div className="vts-select-pending" aria-busy="true" />}>
          <SearchableList
            options={options}
            value={value}
            searchPlaceholder={searchPlaceholder}
            emptyMessage={emptyMessage}
            onChoose={(chosen) => {
              onSelect(chosen === value ? '' : chosen);
              setOpen(false);
            }}
          />
        </Suspense>
      </PopoverContent>
    </Popover>
  );
}
