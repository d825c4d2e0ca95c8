// The Parameters tab: the header with the number of switched-on sources, the
// navigator of the six source pages and the chosen page beside it. The tab
// bar offers no button for it; the automation hook opens it. Its pages exist
// only while it shows them: leaving a page closes it.
import { useState } from 'react';
import { cn } from '../lib/cn';
import { Clock, Cpu, Gamepad2, Mic, SlidersHorizontal, Swords, X, type LucideIcon } from '../components/ui/icons';
import { useControllerSettingsStore, type ControllerId } from './controllerSettingsStore';
import { AudioPage, GamepadPage, HardwarePage, LoLPage, ManualControlsPage, TimePage } from './pages';
import { SOURCE_PAGE_IDS, type SourcePageId } from './sourcePages';
import './parameters.css';

export type { SourcePageId } from './sourcePages';

interface NavEntry {
  id: SourcePageId;
  name: string;
  icon: LucideIcon;
  Page: () => React.JSX.Element;
  /** The option whose green dot the button carries. */
  dot?: ControllerId;
}

const PAGES: Record<SourcePageId, Omit<NavEntry, 'id'>> = {
  'custom-parameter': { name: 'Manual Controls', icon: SlidersHorizontal, Page: ManualControlsPage },
  gamepad: { name: 'Gamepad', icon: Gamepad2, Page: GamepadPage, dot: 'gamepad' },
  hardware: { name: 'Hardware', icon: Cpu, Page: HardwarePage, dot: 'hardware' },
  time: { name: 'Time', icon: Clock, Page: TimePage, dot: 'time' },
  audio: { name: 'Audio', icon: Mic, Page: AudioPage, dot: 'audio' },
  lol: { name: 'League of Legends', icon: Swords, Page: LoLPage },
};

export const SOURCE_PAGES: readonly NavEntry[] = SOURCE_PAGE_IDS.map((id) => ({ id, ...PAGES[id] }));

export interface ParametersTabProps {
  isConnected: boolean;
  initialPage?: SourcePageId;
  onClose?: () => void;
}

export function ParametersTab({ isConnected, initialPage, onClose }: ParametersTabProps) {
  const [chosen, setChosen] = useState<SourcePageId>(initialPage ?? 'custom-parameter');
  const options = useControllerSettingsStore((s) => s.controllerOptions);
  if (!isConnected) return null;
  const active = options.filter((o) => o.enabled).length;
  const entry = SOURCE_PAGES.find((p) => p.id === chosen) ?? SOURCE_PAGES[0]!;
  const { Page } = entry;
  return (
    <div className="parameters-tab">
      <header className="parameters-header">
        <h2>VTS Parameters</h2>
        <span className={active > 0 ? 'parameters-dot parameters-dot-on' : 'parameters-dot'} aria-hidden />
        <span className="parameters-active">{`${active} Active`}</span>
        {onClose && (
          <button type="button" className="parameters-close" aria-label="Close" title="Close" onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        )}
      </header>
      <div className="parameters-body">
        <nav className="parameters-nav" aria-label="Parameter sources">
          {SOURCE_PAGES.map(({ id, name, icon: Icon, dot }) => (
            <button
              key={id}
              type="button"
              title={name}
              aria-label={name}
              aria-pressed={id === entry.id}
              data-page-id={id}
              className={cn('parameters-nav-button', id === entry.id && 'parameters-nav-button-chosen')}
              onClick={() => setChosen(id)}
            >
              <Icon size={20} aria-hidden />
              {dot && options.find((o) => o.id === dot)?.enabled && (
                <span className="parameters-nav-dot" data-testid={`dot-${id}`} />
              )}
            </button>
          ))}
        </nav>
        <div className="parameters-page">
          <Page key={entry.id} />
        </div>
      </div>
    </div>
  );
}
