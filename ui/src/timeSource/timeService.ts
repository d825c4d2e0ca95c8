// The clock source as the page sees it: one facade method per back-end
// command and the subscription to its readings. The back end reads the local
// time every 500 ms and feeds "LMSK_Seconds", "LMSK_Minutes" and
// "LMSK_Hours".
import { invoke, listen } from '../platform/bridge';

export interface TimeData {
  seconds: number;
  minutes: number;
  hours: number;
  /** Whole milliseconds since the Unix epoch (UTC). */
  timestamp: number;
}

export const TIME_DATA_EVENT = 'time-data-update';

export const timeService = {
  getCurrentTime: () => invoke<TimeData>('get_current_time'),
  startMonitoring: () => invoke<null>('start_time_monitoring'),
  startMonitoringWithVTS: () => invoke<null>('start_time_monitoring_with_vts'),
  stopMonitoring: () => invoke<null>('stop_time_monitoring'),
  async createTimeParameters(): Promise<null> {
    console.log('[Time] Frontend API: Calling create_time_parameters');
    const result = await invoke<null>('create_time_parameters');
    console.log('[Time] Frontend API: create_time_parameters completed');
    return result;
  },
  async deleteTimeParameters(): Promise<null> {
    console.log('[Time] Frontend API: Calling delete_time_parameters');
    const result = await invoke<null>('delete_time_parameters');
    console.log('[Time] Frontend API: delete_time_parameters completed');
    return result;
  },
  injectTimeParameters: () => invoke<null>('inject_time_parameters'),
  /** Calls `callback` with each reading; resolves to the function that ends the listening. */
  onTimeDataUpdate: (callback: (data: TimeData) => void) => listen<TimeData>(TIME_DATA_EVENT, callback),
};
