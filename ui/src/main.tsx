import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { AppRoot } from './app/AppRoot';
import { i18n, initI18n } from './i18n';
import { getBridge } from './platform/bridge';
import { useThemeStore, watchSystemScheme } from './stores/themeStore';
import './app/areas';
import './styles/index.css';

// The call channel's dispatcher must exist before the back end emits anything.
getBridge();
initI18n();
// Creating the store reads "vts_theme" and applies scheme and palette before the first paint.
useThemeStore.getState();
watchSystemScheme();

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element');
createRoot(container).render(
  <I18nextProvider i18n={i18n}>
    <AppRoot />
  </I18nextProvider>,
);
