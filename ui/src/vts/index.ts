// What other areas may use of the VTube Studio client: the one client, its
// stores, the envelope constants and the types they carry. Everything else in
// this folder is the client's own.
export { vtsService, type VTSWebSocketService } from './VTSWebSocketService';
export { type ConnectionStatus } from './connection';
export { VtsSession, type DependentsStop, type SessionHooks } from './session';
export { useVtsConnectionStore, type VtsModelEntry, type VtsConnectionState } from './connectionStore';
export { useVtsCacheStore, type AnimationState, type ModelPosition, type PostProcessingData } from './cacheStore';
export { API_NAME, API_VERSION, type VtsMessage } from './protocol';
export type { MoveModelOptions, PostProcessingOptions } from './requests';
