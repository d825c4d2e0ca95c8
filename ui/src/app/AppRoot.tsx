import { useEffect } from 'react';
import { TooltipProvider } from '../components/ui';
import { platform } from '../platform/os';
import { Lifecycle } from './Lifecycle';
import { MainPage } from './MainPage';
import { PageErrorBoundary } from './PageErrorBoundary';
import { PRODUCT_NAME } from './constants';
import { TitleBar } from '../vts/header/TitleBar';

/** Linux and macOS draw the native title bar; elsewhere the page draws its own. */
export function showsOwnTitleBar(platformName: string): boolean {
  return platformName !== 'macos' && platformName !== 'linux';
}

export function AppRoot({ lifecycle }: { lifecycle?: Lifecycle }) {
  useEffect(() => {
    const instance = lifecycle ?? new Lifecycle();
    void instance.init();
    return () => {
      void instance.cleanup();
    };
  }, [lifecycle]);

  return (
    <TooltipProvider delayDuration={300}>
      <div className="body">
        <div className="root">
          <PageErrorBoundary>
            {showsOwnTitleBar(platform()) && <TitleBar title={PRODUCT_NAME} />}
            <MainPage />
          </PageErrorBoundary>
        </div>
      </div>
    </TooltipProvider>
  );
}
