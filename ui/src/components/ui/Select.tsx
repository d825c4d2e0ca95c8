import * as SelectPrimitive from '@radix-ui/react-select';
import type { ReactNode } from 'react';
import { cn } from '../../lib/cn';
import { Check, ChevronDown } from './icons';

export interface SelectOption {
  value: string;
  label: ReactNode;
}

export interface SelectProps {
  value: string;
  onValueChange(value: string): void;
  options: readonly SelectOption[];
  ariaLabel: string;
  placeholder?: string;
  className?: string;
  disabled?: boolean;
  /** What the closed select shows in place of the chosen option's label. */
  display?: ReactNode;
}

/**
 * A value that matches no option (a stored language without resources) leaves
 * the face empty rather than pretending another option is chosen.
 */
export function Select({
  value,
  onValueChange,
  options,
  ariaLabel,
  placeholder,
  className,
  disabled,
  display,
}: SelectProps) {
  return (
    <SelectPrimitive.Root value={value} onValueChange={onValueChange} disabled={disabled}>
      <SelectPrimitive.Trigger className={cn('select-trigger', className)} aria-label={ariaLabel}>
        <SelectPrimitive.Value placeholder={placeholder}>{display}</SelectPrimitive.Value>
        <SelectPrimitive.Icon className="select-icon">
          <ChevronDown size={14} aria-hidden />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content className="select-content" position="popper" sideOffset={4}>
          <SelectPrimitive.Viewport className="select-viewport">
            {options.map((option) => (
              <SelectPrimitive.Item key={option.value} value={option.value} className="select-item">
                <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
                <SelectPrimitive.ItemIndicator className="select-item-indicator">
                  <Check size={14} aria-hidden />
                </SelectPrimitive.ItemIndicator>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
