// Plugs the parameter source stores into the VTube Studio connection: the
// automatic start after each authentication starts the switched-on gamepad,
// hardware, clock and audio sources through these.
import { provideVtsDependents, type SourceStore } from '../services/registry';
import { useTimeStore } from '../timeSource';
import { useAudioStore } from './audio';
import { useControllerSettingsStore } from './controllerSettingsStore';
import { useGamepadStore } from './gamepad';
import { useHardwareStore } from './hardware';

interface SourceStoreApi {
  getState(): { isMonitoring: boolean; startMonitoring(): Promise<void> };
}

const port = (store: SourceStoreApi): SourceStore => ({
  isMonitoring: () => store.getState().isMonitoring,
  startMonitoring: () => store.getState().startMonitoring(),
});

const settings = () => useControllerSettingsStore.getState();

provideVtsDependents({
  loadParameterSources: async () => ({
    controllerSettings: {
      isGamepadEnabled: () => settings().isGamepadEnabled(),
      isHardwareEnabled: () => settings().isHardwareEnabled(),
      isTimeEnabled: () => settings().isTimeEnabled(),
      isAudioEnabled: () => settings().isAudioEnabled(),
    },
    gamepad: port(useGamepadStore),
    hardware: port(useHardwareStore),
    time: port(useTimeStore),
    audio: port(useAudioStore),
  }),
});
