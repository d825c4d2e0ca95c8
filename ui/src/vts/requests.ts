// The requests the page sends to VTube Studio. Plain requests go out without
// waiting (their answers are dispatched by type); awaited ones are matched to
// their answer by request id on the client's "message" event.
import { EventEmitter } from '../lib/EventEmitter';
import type { WebSocket } from '../platform/websocket';
import { useVtsCacheStore, type ModelPosition } from './cacheStore';
import { buildEnvelope, isRecord, requestIds, type VtsMessage } from './protocol';

export const AWAITED_REQUEST_TIMEOUT_MS = 10000;
const POSITION_MAX_AGE_MS = 5000;

export const VTS_EVENT_SUBSCRIPTIONS: ReadonlyArray<{ event: string; config: Record<string, unknown> }> = [
  { event: 'HotkeyTriggeredEvent', config: { ignoreHotkeysTriggeredByAPI: false } },
  { event: 'ModelAnimationEvent', config: { ignoreLive2DItems: true, ignoreIdleAnimations: false } },
  { event: 'ModelLoadedEvent', config: {} },
  { event: 'ModelConfigChangedEvent', config: {} },
  { event: 'ModelMovedEvent', config: {} },
  { event: 'PostProcessingEvent', config: {} },
  { event: 'ItemEvent', config: { itemInstanceIDs: [], itemFileNames: [] } },
  { event: 'TrackingStatusChangedEvent', config: {} },
];

export interface MoveModelOptions {
  positionX?: number;
  positionY?: number;
  rotation?: number;
  size?: number;
  timeInSeconds?: number;
  valuesAreRelativeToModel?: boolean;
}

export interface PostProcessingOptions {
  postProcessingOn?: boolean;
  setPostProcessingPreset?: boolean;
  setPostProcessingValues?: boolean;
  presetToSet?: string;
  postProcessingFadeTime?: number;
  setAllOtherValuesToDefault?: boolean;
  usingRestrictedEffects?: boolean;
  randomizeAll?: boolean;
  randomizeAllChaosLevel?: number;
  postProcessingValues?: unknown[];
}

const POSITION_KEYS = ['positionX', 'positionY', 'rotation', 'size'] as const;

export abstract class VtsRequestSender extends EventEmitter {
  /** The socket requests go out on: held from opening until the connection ends. */
  protected abstract currentSocket(): WebSocket | null;

  protected transmit(socket: WebSocket, text: string, failureLog: string): void {
    socket.send(text).catch((error) => console.error(failureLog, error));
  }

  // Sends prepared message text as it stands; false when there is no socket.
  async sendRawText(text: string): Promise<boolean> {
    const socket = this.currentSocket();
    if (!socket) return false;
    await socket.send(text);
    return true;
  }

  // Returns the request id used, or null when nothing was sent.
  sendRequest(messageType: string, data?: Record<string, unknown>, requestID?: string): string | null {
    const socket = this.currentSocket();
    if (!socket) {
      console.error('WebSocket is not connected');
      return null;
    }
    const id = requestID ?? requestIds.plain();
    this.transmit(socket, JSON.stringify(buildEnvelope(messageType, data, id)), 'Error sending WebSocket message:');
    return id;
  }

  sendMessage(messageType: string, data?: Record<string, unknown>, requestID?: string): Promise<VtsMessage> {
    const socket = this.currentSocket();
    if (!socket) return Promise.reject(new Error('WebSocket is not connected'));
    const id = requestID ?? requestIds.awaited(messageType);
    return new Promise<VtsMessage>((resolve, reject) => {
      const onMessage = (message: VtsMessage) => {
        if (message.requestID !== id) return;
        clearTimeout(timer);
        this.off('message', onMessage);
        resolve(message);
      };
      this.on('message', onMessage);
      const timer = setTimeout(() => {
        this.off('message', onMessage);
        reject(new Error(`Request ${messageType} timed out`));
      }, AWAITED_REQUEST_TIMEOUT_MS);
      socket.send(JSON.stringify(buildEnvelope(messageType, data, id))).catch((error) => {
        clearTimeout(timer);
        this.off('message', onMessage);
        reject(error);
      });
    });
  }

  subscribeEvent(eventName: string, config?: Record<string, unknown>): void {
    const socket = this.currentSocket();
    if (!socket) return;
    const envelope = buildEnvelope(
      'EventSubscriptionRequest',
      { eventName, subscribe: true, config: config ?? {} },
      requestIds.subscribe(eventName),
    );
    this.transmit(socket, JSON.stringify(envelope), 'Error subscribing to event:');
  }

  unsubscribeEvent(eventName: string): void {
    const socket = this.currentSocket();
    if (!socket) return;
    const envelope = buildEnvelope(
      'EventSubscriptionRequest',
      { eventName, subscribe: false },
      requestIds.unsubscribe(eventName),
    );
    this.transmit(socket, JSON.stringify(envelope), 'Error unsubscribing from event:');
  }

  eventSubscribeInit(): void {
    for (const { event, config } of VTS_EVENT_SUBSCRIPTIONS) this.subscribeEvent(event, config);
  }

  unsubscribeAllEvents(): void {
    for (const { event } of VTS_EVENT_SUBSCRIPTIONS) this.unsubscribeEvent(event);
  }

  requestCurrentModel(): void {
    console.log('VTSService: Sending CurrentModelRequest');
    this.sendRequest('CurrentModelRequest', {});
  }

  requestModelList(): void {
    this.sendRequest('AvailableModelsRequest', {});
  }

  requestExpressionState(): void {
    this.sendRequest('ExpressionStateRequest', { details: true, expressionFile: '' });
  }

  requestExpressionStateUpdate(): void {
    this.requestExpressionState();
  }

  requestHotkeys(modelID: string): void {
    this.sendRequest('HotkeysInCurrentModelRequest', { modelID });
  }

  requestHotkeysForModel(modelID: string): void {
    this.requestHotkeys(modelID);
  }

  triggerHotkey(hotkeyID: string): void {
    this.sendRequest('HotkeyTriggerRequest', { hotkeyID });
  }

  requestModelLoad(modelID: string): void {
    this.sendRequest('ModelLoadRequest', { modelID }, requestIds.modelLoad());
  }

  moveModel(position: MoveModelOptions = {}): void {
    const data: Record<string, unknown> = {
      timeInSeconds: position.timeInSeconds ?? 0.2,
      valuesAreRelativeToModel: position.valuesAreRelativeToModel ?? false,
    };
    for (const key of POSITION_KEYS) {
      if (position[key] !== undefined) data[key] = position[key];
    }
    this.sendRequest('MoveModelRequest', data);
  }

  forceRefreshModelPosition(): void {
    console.log('VTSService: Force refreshing model position');
    useVtsCacheStore.getState().setLastPositionUpdate(Date.now());
    this.requestCurrentModel();
  }

  getCurrentModelPosition(): ModelPosition | null {
    const now = Date.now();
    const { modelPosition, lastPositionUpdate, setLastPositionUpdate } = useVtsCacheStore.getState();
    if (!modelPosition || lastPositionUpdate === null || now - lastPositionUpdate > POSITION_MAX_AGE_MS) {
      setLastPositionUpdate(now);
      this.requestCurrentModel();
    }
    return modelPosition;
  }

  forceRefreshCurrentModelData(): void {
    const modelId = useVtsCacheStore.getState().modelId;
    if (!modelId) {
      console.warn('No current model to refresh');
      return;
    }
    console.log('Force refreshing current model data...');
    this.requestCurrentModel();
    this.requestHotkeys(modelId);
    this.requestExpressionState();
  }

  deactivateAllExpressions(): void {
    if (!this.currentSocket()) return;
    for (const expression of useVtsCacheStore.getState().expressions) {
      if (isRecord(expression) && expression.active === true) {
        this.sendRequest('ExpressionActivationRequest', {
          expressionFile: expression.file,
          active: false,
          fadeTime: 0.1,
        });
      }
    }
  }

  requestPostProcessingList(): void {
    if (!this.currentSocket()) return;
    this.sendRequest('PostProcessingListRequest', {
      fillPostProcessingPresetsArray: true,
      fillPostProcessingEffectsArray: true,
      effectIDFilter: [],
    });
  }

  updatePostProcessing(options: PostProcessingOptions = {}): void {
    this.sendRequest('PostProcessingUpdateRequest', {
      postProcessingOn: options.postProcessingOn ?? true,
      setPostProcessingPreset: options.setPostProcessingPreset ?? false,
      setPostProcessingValues: options.setPostProcessingValues ?? true,
      presetToSet: options.presetToSet ?? '',
      postProcessingFadeTime: options.postProcessingFadeTime ?? 0.1,
      setAllOtherValuesToDefault: options.setAllOtherValuesToDefault ?? false,
      usingRestrictedEffects: options.usingRestrictedEffects ?? false,
      randomizeAll: options.randomizeAll ?? false,
      randomizeAllChaosLevel: options.randomizeAllChaosLevel ?? 0,
      postProcessingValues: options.postProcessingValues ?? [],
    });
  }

  requestArtMeshList(): Promise<VtsMessage> {
    return this.sendMessage('ArtMeshListRequest', {});
  }

  async requestItemSort(itemInstanceID: string, _unused: unknown, meshName: string): Promise<VtsMessage> {
    if (!itemInstanceID) throw new Error('Item instance ID is required for sorting');
    if (!meshName) throw new Error('Split mesh name is required for Live2D item splitting');
    const data = {
      itemInstanceID,
      frontOn: true,
      backOn: true,
      setSplitPoint: 'UseArtMeshID',
      setFrontOrder: 'UseSpecialID',
      setBackOrder: 'UseSpecialID',
      splitAt: meshName,
      withinModelOrderFront: 'FullyInFront',
      withinModelOrderBack: 'FullyInBack',
    };
    console.log(`[VTS] Live2D item splitting at mesh: ${meshName}`, data);
    return this.sendMessage('ItemSortRequest', data);
  }

  async requestItemSortRelativeToMainModel(
    itemInstanceID: string,
    direction: string,
    meshName: string,
  ): Promise<VtsMessage> {
    if (!itemInstanceID) throw new Error('Item instance ID is required for sorting');
    if (!meshName) throw new Error('Main model art mesh name is required for front/back sorting');
    if (direction !== 'front' && direction !== 'back') throw new Error('Sort direction must be "front" or "back"');
    const data = {
      itemInstanceID,
      frontOn: true,
      backOn: false,
      setSplitPoint: 'Unchanged',
      setFrontOrder: 'UseArtMeshID',
      setBackOrder: 'Unchanged',
      splitAt: '',
      withinModelOrderFront: meshName,
      withinModelOrderBack: '',
    };
    console.log(`[VTS] Item sorting ${direction} relative to main model mesh: ${meshName}`, data);
    return this.sendMessage('ItemSortRequest', data);
  }

  // The back end's action requests ("vts_request") that the client carries out
  // itself; the position and effects presets belong to the areas that keep them.
  performVtsAction(type: string, data: Record<string, unknown>): void {
    switch (type) {
      case 'trigger_vts_hotkey':
        if (typeof data.hotkey_id !== 'string') throw new Error('The hotkey request names no hotkey_id');
        this.triggerHotkey(data.hotkey_id);
        return;
      case 'trigger_vts_model_change':
        if (typeof data.model_id !== 'string') throw new Error('The model change request names no model_id');
        this.requestModelLoad(data.model_id);
        return;
      case 'trigger_vts_model_move': {
        const move: MoveModelOptions = {};
        if (typeof data.timeInSeconds === 'number') move.timeInSeconds = data.timeInSeconds;
        if (typeof data.valuesAreRelativeToModel === 'boolean')
          move.valuesAreRelativeToModel = data.valuesAreRelativeToModel;
        for (const key of POSITION_KEYS) {
          const value = data[key];
          if (typeof value === 'number') move[key] = value;
        }
        this.moveModel(move);
        return;
      }
      default:
        throw new Error(`Unknown VTube Studio action request: ${type}`);
    }
  }
}
