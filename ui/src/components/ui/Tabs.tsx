import * as TabsPrimitive from '@radix-ui/react-tabs';
import { forwardRef, type ComponentPropsWithoutRef } from 'react';
import { cn } from '../../lib/cn';

// Keyboard focus selects a tab (automatic activation), like a click, Enter or Space.
export const Tabs = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof TabsPrimitive.Root>>(function Tabs(
  { className, activationMode = 'automatic', ...props },
  ref,
) {
  return <TabsPrimitive.Root ref={ref} activationMode={activationMode} className={cn('tabs', className)} {...props} />;
});

export const TabsList = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof TabsPrimitive.List>>(
  function TabsList({ className, style, ...props }, ref) {
    return <TabsPrimitive.List ref={ref} className={cn('tabs-list', className)} style={style} {...props} />;
  },
);

export const TabsTrigger = forwardRef<HTMLButtonElement, ComponentPropsWithoutRef<typeof TabsPrimitive.Trigger>>(
  function TabsTrigger({ className, ...props }, ref) {
    return <TabsPrimitive.Trigger ref={ref} className={cn('tabs-trigger', className)} {...props} />;
  },
);

export const TabsContent = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof TabsPrimitive.Content>>(
  function TabsContent({ className, ...props }, ref) {
    return <TabsPrimitive.Content ref={ref} className={cn('tabs-content', className)} {...props} />;
  },
);
