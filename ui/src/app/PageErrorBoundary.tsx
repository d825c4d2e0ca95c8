import { Component, Fragment, useEffect, type ErrorInfo, type ReactNode } from 'react';

/** Pause before drawing the page again after a render error that repeated at once; it doubles each time. */
export const RETRY_FIRST_DELAY_MS = 1000;
export const RETRY_MAX_DELAY_MS = 30_000;

interface Props {
  children: ReactNode;
}

interface State {
  failed: boolean;
  /** Bumped for every new attempt, so the page is mounted afresh. */
  attempt: number;
}

function Drawn({ onDrawn }: { onDrawn(): void }) {
  useEffect(onDrawn, [onDrawn]);
  return null;
}

/**
 * Catches a render error anywhere in the page, so that bad peer data in one
 * component cannot unmount the whole page: the error is logged and the page
 * is drawn again at once, with its header and tabs. When the fresh page fails
 * again before it was ever drawn, the failure is not passing; the page is then
 * drawn again after a pause that grows up to half a minute, instead of
 * looping, until one attempt succeeds.
 */
export class PageErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false, attempt: 0 };
  private drawnSinceRetry = false;
  private repeats = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[PageErrorBoundary] Render error, drawing the page again:', error, info.componentStack ?? '');
    this.repeats = this.drawnSinceRetry ? 0 : this.repeats + 1;
    this.drawnSinceRetry = false;
    if (this.repeats === 0) {
      this.retry();
      return;
    }
    const delay = Math.min(RETRY_MAX_DELAY_MS, RETRY_FIRST_DELAY_MS * 2 ** (this.repeats - 1));
    this.timer = setTimeout(() => this.retry(), delay);
  }

  override componentWillUnmount(): void {
    if (this.timer) clearTimeout(this.timer);
  }

  private retry(): void {
    this.timer = null;
    this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));
  }

  private readonly onDrawn = () => {
    this.drawnSinceRetry = true;
    this.repeats = 0;
  };

  override render(): ReactNode {
    if (this.state.failed) return null;
    return (
      <Fragment key={this.state.attempt}>
        {this.props.children}
        <Drawn onDrawn={this.onDrawn} />
      </Fragment>
    );
  }
}
