import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { AppRoot } from './app/AppRoot';
import { loadLaterAreas } from './app/areas';
import { i18n, startI18n } from './i18n';
import { getBridge } from './platform/bridge';
import { useThemeStore, watchSystemScheme } from './stores/themeStore';
import './styles/index.css';

// The call channel's dispatcher must exist before the back end emits anything.
getBridge();
// Creating the store reads "vts_theme" and applies scheme and palette before the first paint.
useThemeStore.getState();
watchSystemScheme();

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element');
const root = createRoot(container);
// A stored language other than English is a chunk of its own: the first
// render waits for it rather than showing English first.
void startI18n().then(() => {
  root.render(
    <I18nextProvider i18n={i18n}>
      <AppRoot />
    </I18nextProvider>,
  );
  void loadLaterAreas().catch(() => {});
});
