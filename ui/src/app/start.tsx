// The frame's start, loaded by the page's entry (main.tsx) at once: the
// languages, the feature areas of the first screen and the render.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n, startI18n } from '../i18n';
import { AppRoot } from './AppRoot';
import './areas';

export async function start(container: HTMLElement): Promise<void> {
  const root = createRoot(container);
  // A stored language other than English is a chunk of its own: the first
  // render waits for it rather than showing English first.
  await startI18n();
  root.render(
    <I18nextProvider i18n={i18n}>
      <AppRoot />
    </I18nextProvider>,
  );
}
