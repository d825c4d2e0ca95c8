import { Loader2 } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useVtsConnectionStore } from '../connectionStore';
import { ConnectionErrorBanner } from './ConnectionErrorBanner';
import { ConnectionMenu } from './ConnectionMenu';
import { ConnectionToggle } from './ConnectionToggle';
import { SearchableSelect } from './SearchableSelect';
import './header.css';

export interface AppHeaderProps {
  onToggleConnection(): void;
  port: string;
  onPortChange(port: string): void;
  vtsUrl: string;
  onVtsUrlChange(address: string): void;
  useCustomUrl: boolean;
  onUseCustomUrlChange(on: boolean): void;
  isLoading: boolean;
  isCoolingDown: boolean;
  onModelSelect(modelName: string): void;
  // The model icon with its status dot, and the settings menu, belong to their own areas.
  modelIcon?: ReactNode;
  settingsMenu?: ReactNode;
}

export function AppHeader(props: AppHeaderProps) {
  const { t } = useTranslation();
  const isConnected = useVtsConnectionStore((s) => s.isConnected);
  const isConnecting = useVtsConnectionStore((s) => s.isConnecting);
  const connectionError = useVtsConnectionStore((s) => s.connectionError);
  const modelName = useVtsConnectionStore((s) => s.modelName);
  const models = useVtsConnectionStore((s) => s.models);

  const options = models.map((m) => ({ value: m.modelName, label: m.modelName }));
  const placeholder = isConnected ? modelName || t('common.chooseModel') : t('common.connectToSelectModel');
  const selectorDisabled = !isConnected || props.isLoading || props.isCoolingDown || models.length === 0;

  return (
    <header className="vts-header">
      <div className="vts-header-row">
        {props.modelIcon}
        <div className="vts-model-selector">
          <SearchableSelect
            options={options}
            value={modelName}
            onSelect={props.onModelSelect}
            placeholder={placeholder}
            searchPlaceholder={t('common.searchModels')}
            emptyMessage={t('common.noModelsFound')}
            disabled={selectorDisabled}
          />
          {props.isLoading && <Loader2 size={18} className="vts-spinner" aria-label="Loading" />}
        </div>
        <div className="vts-header-actions">
          {props.settingsMenu}
          <ConnectionMenu
            port={props.port}
            onPortChange={props.onPortChange}
            vtsUrl={props.vtsUrl}
            onVtsUrlChange={props.onVtsUrlChange}
            useCustomUrl={props.useCustomUrl}
            onUseCustomUrlChange={props.onUseCustomUrlChange}
            isConnected={isConnected}
            isConnecting={isConnecting}
          />
          <ConnectionToggle
            isConnected={isConnected}
            isConnecting={isConnecting}
            onToggleConnection={props.onToggleConnection}
          />
        </div>
      </div>
      <ConnectionErrorBanner connectionError={connectionError} />
    </header>
  );
}
