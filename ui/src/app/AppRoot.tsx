import { useEffect } from 'react';
import { TooltipProvider } from '../components/ui';
import { platform } from '../platform/os';
import { Lifecycle } from './Lifecycle';
import { MainPage } from './MainPage';
import { PRODUCT_NAME } from './constants';

/** Linux and macOS draw the native title bar; elsewhere the page draws its own. */
export function showsOwnTitleBar(platformName: string): boolean {
  return platformName !== 'macos' && platformName !== 'linux';
}

function TitleBar() {
  return (
    <div className="title-bar" data-drag-region>
      <span className="title-bar-title">{PRODUCT_NAME}</span>
    </div>
  );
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
          {showsOwnTitleBar(platform()) && <TitleBar />}
          <MainPage />
        </div>
      </div>
    </TooltipProvider>
  );
}
