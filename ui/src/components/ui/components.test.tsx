import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { CardContainer } from './Card';
import { CollapsibleSection } from './CollapsibleSection';
import { Keyboard } from './icons';
import { PageHeaderCard } from './PageHeaderCard';

describe('shared page components', () => {
  it('a collapsible section opens from its header and turns its chevron', async () => {
    render(
      <CollapsibleSection title="Expressions" adornment={<span>3</span>}>
        <p>inside</p>
      </CollapsibleSection>,
    );
    const trigger = screen.getByRole('button', { name: 'Expressions' });
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByText('inside')).toBeNull();
    await userEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByText('inside')).toBeVisible();
    expect(trigger.querySelector('.chevron')).toHaveClass('chevron-open');
  });

  it('a page header shows the title as a heading with its badge, description and controls', () => {
    render(
      <PageHeaderCard
        icon={Keyboard}
        title="Hotkeys"
        badge={12}
        description="All of them"
        actions={<button>Cols</button>}
      />,
    );
    const heading = screen.getByRole('heading', { name: 'Hotkeys' });
    expect(heading.parentElement).toHaveTextContent('Hotkeys12');
    expect(screen.getByText('All of them')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cols' })).toBeInTheDocument();
  });

  it.each([
    { variant: 'default' as const, spacing: 'default' as const, hover: false },
    { variant: 'bordered' as const, spacing: 'tight' as const, hover: true },
    { variant: 'rounded' as const, spacing: 'loose' as const, hover: false },
  ])('a $variant card with $spacing spacing', ({ variant, spacing, hover }) => {
    render(
      <CardContainer variant={variant} spacing={spacing} hoverScale={hover} data-testid="card">
        body
      </CardContainer>,
    );
    const card = screen.getByTestId('card');
    expect(card).toHaveClass('card', `card-${variant}`);
    expect(card.classList.contains('card-hover')).toBe(hover);
    expect(card.firstElementChild).toHaveClass('card-content', `card-spacing-${spacing}`);
  });
});
