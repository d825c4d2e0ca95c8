import { render } from '@testing-library/react';
import i18next from 'i18next';
import type { ReactElement, ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { initI18n } from '../i18n';
import { TooltipProvider } from '../components/ui';

/** Renders with a fresh i18next instance started the way the page starts it. */
export function renderWithTexts(ui: ReactElement) {
  const i18n = initI18n(i18next.createInstance());
  const wrapper = ({ children }: { children: ReactNode }) => (
    <I18nextProvider i18n={i18n}>
      <TooltipProvider>{children}</TooltipProvider>
    </I18nextProvider>
  );
  return { ...render(ui, { wrapper }), i18n };
}
