import { APP_VERSION, FOOTER_YEAR, MAKER_NAME } from './constants';

export function AppFooter() {
  return (
    <footer className="app-footer">
      <p className="app-footer-maker">
        @{FOOTER_YEAR} {MAKER_NAME}
      </p>
      <p className="app-footer-version">Version: {APP_VERSION}</p>
    </footer>
  );
}
