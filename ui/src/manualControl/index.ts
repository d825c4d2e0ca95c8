// The custom controllers: their store (kept across runs) and their records.
export { useManualControlStore, type ManualControlState } from './manualControlStore';
export type { CustomParameterController } from './manualControlService';
