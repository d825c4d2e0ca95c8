// The machine-load source as the page sees it: the facade over its commands
// and its data event, and the store of the latest sample shown on the
// hardware page.
import { create } from 'zustand';
import { invoke, listen } from '../platform/bridge';
import { errorText } from '../lib/errorText';
import { loggedCall, sourceLifecycle } from '../stores/sourceLifecycle';

export interface HardwareData {
  cpu_usage: number;
  cpu_temperature: number;
  cpu_cores: number;
  memory_total: number;
  memory_used: number;
  memory_available: number;
  memory_usage_percent: number;
  gpu_usage: number;
  gpu_memory_total: number;
  gpu_memory_used: number;
  gpu_memory_usage: number;
  gpu_temperature: number;
  gpu_available: boolean;
  system_load: number;
  uptime: number;
  timestamp: number;
}

export interface HardwareConfig {
  enabled_parameters: {
    cpu_usage: boolean;
    memory_usage: boolean;
    memory_available: boolean;
    gpu_usage: boolean;
    gpu_temperature: boolean;
  };
  update_interval_ms: number;
  temperature_unit: 'Celsius' | 'Fahrenheit';
  enable_gpu_monitoring: boolean;
}

export const hardwareFrontendApi = {
  startMonitoringWithVTS: () => invoke<null>('start_hardware_monitoring_with_vts'),
  stopMonitoring: () => invoke<null>('stop_hardware_monitoring'),
  createParameters: loggedCall('[Hardware]', 'create_hardware_parameters'),
  deleteParameters: loggedCall('[Hardware]', 'delete_hardware_parameters'),
  getData: () => invoke<HardwareData>('get_hardware_data'),
  getConfig: () => invoke<HardwareConfig>('get_hardware_config'),
  getGpuAvailability: () => invoke<boolean>('get_gpu_availability'),
  onDataUpdate: (cb: (data: HardwareData) => void) => listen('hardware_data_update', cb),
};

export interface HardwareStoreState {
  hardwareData: HardwareData | null;
  config: HardwareConfig | null;
  isMonitoring: boolean;
  gpuAvailable: boolean;
  error: string | null;

  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  setError(text: string | null): void;
  fetchData(): Promise<void>;
  fetchConfig(): Promise<void>;
  checkGpuAvailability(): Promise<void>;
  updateData(data: HardwareData): void;
}

export const useHardwareStore = create<HardwareStoreState>()((set, get) => ({
  hardwareData: null,
  config: null,
  isMonitoring: false,
  gpuAvailable: false,
  error: null,

  ...sourceLifecycle<HardwareStoreState>(
    {
      tag: '[Hardware]',
      word: 'hardware',
      Word: 'Hardware',
      create: hardwareFrontendApi.createParameters,
      start: hardwareFrontendApi.startMonitoringWithVTS,
      stop: hardwareFrontendApi.stopMonitoring,
      remove: hardwareFrontendApi.deleteParameters,
      startFailure: 'Failed to start hardware monitoring: ',
      stopFailure: 'Failed to stop hardware monitoring: ',
    },
    set,
    get,
  ),

  setError: (text) => set({ error: text }),

  async fetchData() {
    try {
      set({ hardwareData: await hardwareFrontendApi.getData(), error: null });
    } catch (error) {
      set({ error: `Failed to fetch hardware data: ${errorText(error)}` });
    }
  },

  async fetchConfig() {
    try {
      set({ config: await hardwareFrontendApi.getConfig(), error: null });
    } catch (error) {
      set({ error: `Failed to fetch hardware config: ${errorText(error)}` });
    }
  },

  async checkGpuAvailability() {
    try {
      set({ gpuAvailable: (await hardwareFrontendApi.getGpuAvailability()) === true, error: null });
    } catch (error) {
      set({ error: `Failed to check GPU availability: ${errorText(error)}` });
    }
  },

  updateData: (data) => set({ hardwareData: data }),
}));
