// The audio level source as the page sees it: the facade over its commands
// and events, and the store of the device list, the chosen devices and the
// latest levels shown on the audio page.
import { create } from 'zustand';
import { invoke, listen } from '../platform/bridge';
import { errorText } from '../lib/errorText';
import { sourceLifecycle } from '../stores/sourceLifecycle';

export interface AudioData {
  input_level: number;
  output_level: number;
  timestamp: number;
}

export interface AudioDevice {
  name: string;
  is_default: boolean;
  is_input: boolean;
}

export const audioFrontendApi = {
  startMonitoringWithVTS: () => invoke<null>('start_audio_monitoring_with_vts'),
  stopMonitoring: () => invoke<null>('stop_audio_monitoring'),
  getAudioDevices: () => invoke<AudioDevice[]>('get_audio_devices'),
  setInputDevice: (deviceName: string) => invoke<null>('set_audio_input_device', { deviceName }),
  setOutputDevice: (deviceName: string) => invoke<null>('set_audio_output_device', { deviceName }),
  createAudioParameters: () => invoke<null>('create_audio_parameters'),
  deleteAudioParameters: () => invoke<null>('delete_audio_parameters'),
  onAudioDataUpdate: (cb: (data: AudioData) => void) => listen('audio-data-update', cb),
  onMonitoringStarted: (cb: () => void) => listen('audio_monitoring_started', cb),
  onMonitoringStopped: (cb: () => void) => listen('audio_monitoring_stopped', cb),
};

export interface AudioStoreState {
  currentData: AudioData | null;
  availableDevices: AudioDevice[];
  selectedInputDevice: string | null;
  selectedOutputDevice: string | null;
  isMonitoring: boolean;
  error: string | null;

  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  setError(text: string | null): void;
  fetchDevices(): Promise<void>;
  selectInputDevice(name: string): Promise<void>;
  selectOutputDevice(name: string): Promise<void>;
  updateData(data: AudioData): void;
}

export const useAudioStore = create<AudioStoreState>()((set, get) => {
  async function choose(
    name: string,
    call: (name: string) => Promise<unknown>,
    field: 'selectedInputDevice' | 'selectedOutputDevice',
    failure: string,
  ): Promise<void> {
    try {
      if (name !== '') await call(name);
      set({ [field]: name, error: null } as Partial<AudioStoreState>);
    } catch (error) {
      set({ error: `${failure}${errorText(error)}` });
    }
  }
  return {
    currentData: null,
    availableDevices: [],
    selectedInputDevice: null,
    selectedOutputDevice: null,
    isMonitoring: false,
    error: null,

    ...sourceLifecycle<AudioStoreState>(
      {
        tag: '[Audio]',
        word: 'audio',
        Word: 'Audio',
        create: audioFrontendApi.createAudioParameters,
        start: audioFrontendApi.startMonitoringWithVTS,
        stop: audioFrontendApi.stopMonitoring,
        remove: audioFrontendApi.deleteAudioParameters,
        startFailure: 'Failed to start audio monitoring: ',
        stopFailure: 'Failed to stop audio monitoring: ',
        resetAtStop: () => ({ currentData: null }),
      },
      set,
      get,
    ),

    setError: (text) => set({ error: text }),

    async fetchDevices() {
      let devices: AudioDevice[];
      try {
        const listed = await audioFrontendApi.getAudioDevices();
        devices = Array.isArray(listed) ? listed : [];
        set({ availableDevices: devices, error: null });
      } catch (error) {
        set({ error: `Failed to fetch audio devices: ${errorText(error)}` });
        return;
      }
      const { selectedInputDevice, selectedOutputDevice } = get();
      const input = devices.find((d) => d.is_input && d.is_default);
      const output = devices.find((d) => !d.is_input && d.is_default);
      if (selectedInputDevice === null && input) void get().selectInputDevice(input.name);
      if (selectedOutputDevice === null && output) void get().selectOutputDevice(output.name);
    },

    selectInputDevice: (name) =>
      choose(name, audioFrontendApi.setInputDevice, 'selectedInputDevice', 'Failed to set input device: '),
    selectOutputDevice: (name) =>
      choose(name, audioFrontendApi.setOutputDevice, 'selectedOutputDevice', 'Failed to set output device: '),

    updateData: (data) => set({ currentData: data }),
  };
});
