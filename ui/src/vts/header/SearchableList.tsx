import { Command } from 'cmdk';
import { Check } from 'lucide-react';

export interface SearchableSelectOption {
  value: string;
  label: string;
  keywords?: string[];
}

export interface SearchableListProps {
  options: SearchableSelectOption[];
  value: string;
  searchPlaceholder: string;
  emptyMessage: string;
  onChoose(value: string): void;
}

/** The open list of SearchableSelect: a search field over the options. */
export function SearchableList({ options, value, searchPlaceholder, emptyMessage, onChoose }: SearchableListProps) {
  return (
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
            onSelect={() => onChoose(option.value)}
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
  );
}
