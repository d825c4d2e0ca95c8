import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Component, Suspense, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { CardContainer } from './Card';
import { CollapsibleSection } from './CollapsibleSection';
import { Keyboard } from './icons';
import { lazyArea } from './lazyArea';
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

describe('areas loaded on first drawing', () => {
  it('draws the loaded component, and for a chunk that fails the fallback, with one log line', async () => {
    const errors: unknown[][] = [];
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
    const Loaded = lazyArea('The probe', async () => ({ name }: { name: string }) => <p>hello {name}</p>);
    const Broken = lazyArea<{ name: string }>(
      'The broken probe',
      () => Promise.reject(new TypeError('Importing a module script failed.')),
      ({ name }) => <p>unavailable {name}</p>,
    );
    render(
      <Suspense fallback={<p>loading</p>}>
        <Loaded name="a" />
        <Broken name="b" />
      </Suspense>,
    );
    expect(await screen.findByText('hello a')).toBeInTheDocument();
    expect(screen.getByText('unavailable b')).toBeInTheDocument();
    expect(errors.map((e) => e[0])).toEqual(['[Page] The broken probe could not be loaded:']);
  });

  it('leaves a render error of the loaded component to the page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const Failing = lazyArea('The failing probe', async () => () => {
      throw new Error('bad peer data');
    });
    const caught: unknown[] = [];
    class Catch extends Component<{ children: ReactNode }, { failed: boolean }> {
      override state = { failed: false };
      static getDerivedStateFromError() {
        return { failed: true };
      }
      override componentDidCatch(error: unknown) {
        caught.push(error);
      }
      override render() {
        return this.state.failed ? <p>caught</p> : this.props.children;
      }
    }
    render(
      <Catch>
        <Suspense fallback={null}>
          <Failing />
        </Suspense>
      </Catch>,
    );
    expect(await screen.findByText('caught')).toBeInTheDocument();
    expect(caught).toEqual([new Error('bad peer data')]);
  });
});
