import { forwardRef, type HTMLAttributes } from 'react';
import { cn } from '../../lib/cn';

export type CardVariant = 'default' | 'rounded' | 'bordered';
export type CardSpacing = 'default' | 'tight' | 'loose';

export interface CardContainerProps extends HTMLAttributes<HTMLDivElement> {
  variant?: CardVariant;
  spacing?: CardSpacing;
  /** Grows slightly under the pointer, for cards that act as targets. */
  hoverScale?: boolean;
  contentClassName?: string;
}

export const CardContainer = forwardRef<HTMLDivElement, CardContainerProps>(function CardContainer(
  { variant = 'default', spacing = 'default', hoverScale = false, className, contentClassName, children, ...props },
  ref,
) {
  return (
    <div ref={ref} className={cn('card', `card-${variant}`, hoverScale && 'card-hover', className)} {...props}>
      <div className={cn('card-content', `card-spacing-${spacing}`, contentClassName)}>{children}</div>
    </div>
  );
});
