export { Button } from './Button';
export type { ButtonProps, ButtonVariant, ButtonSize } from './Button';
export { CardContainer } from './Card';
export type { CardContainerProps, CardVariant, CardSpacing } from './Card';
export { PageHeaderCard } from './PageHeaderCard';
export type { PageHeaderCardProps } from './PageHeaderCard';
export { Tabs, TabsList, TabsTrigger, TabsContent } from './Tabs';
export { CollapsibleSection } from './CollapsibleSection';
export type { CollapsibleSectionProps } from './CollapsibleSection';
export { Switch } from './Switch';
export { Slider } from './Slider';
export { Select } from './Select';
export type { SelectOption, SelectProps } from './Select';
export { Tooltip, TooltipProvider } from './Tooltip';
export { Dialog, DialogTrigger, DialogClose, DialogContent, DialogTitle, DialogDescription } from './Dialog';
export { Popover, PopoverTrigger, PopoverContent } from './Popover';
// The drop-down menu (DropdownMenu.tsx) is imported from its own file: no
// screen uses it yet, and through here it would ride in the first chunk.
export { lazyArea } from './lazyArea';
export * as Icons from './icons';
