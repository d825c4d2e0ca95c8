// English texts of the keys the header uses, for the harness page.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';

const en = {
  common: {
    chooseModel: 'Choose a model...',
    connectToSelectModel: 'Connect to select model',
    noModelsFound: 'No models found',
    searchModels: 'Search models...',
    connectingToVTS: 'Connecting to VTube Studio...',
  },
  header: {
    connecting: 'Connecting...',
    connected: 'Connected',
    disconnected: 'Disconnected',
    connectionFailed: 'Connection Failed',
    ip: 'IP',
    port: 'Port',
    connectionSettings: 'Connection Settings',
    connectionSettingsDescription: 'Configure the WebSocket connection for VTube Studio.',
    useCustomUrl: 'Use custom URL',
    ipAddressOrHostname: 'IP Address or Hostname',
    ipPlaceholder: '192.168.1.100:8001 or localhost:8001',
    invalidInput: 'Invalid input. Please enter an IP address or hostname (with optional port)',
    ipHelp: 'IP address or hostname with port (e.g., 192.168.1.100:8001, localhost:8001)',
    portNumber: 'Port Number',
    portHelp: 'Default is 8001. Will connect to ws://localhost:{{port}}',
    restartNote: 'Restart connection after changing settings.',
  },
};

export default i18n.use(initReactI18next).init({
  lng: 'en',
  resources: { en: { translation: en } },
  interpolation: { escapeValue: false },
});
