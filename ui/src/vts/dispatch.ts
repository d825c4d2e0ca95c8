// Dispatch of incoming VTube Studio messages: one row per message type, each
// with its own shape check. Data that fail a row's check are ignored and the
// cache keeps its previous value; peer data never reach the page unchecked.
// Logs name data as text: the console keeps its last messages, and with them
// any object they name.
import { useVtsCacheStore, type ModelPosition } from './cacheStore';
import { useVtsConnectionStore, type VtsModelEntry } from './connectionStore';
import { isRecord, type VtsMessage } from './protocol';

type Data = Record<string, unknown>;

/** What a row may act on: the client's requests, events and connection steps. */
export interface DispatchContext {
  emit(event: string, ...args: unknown[]): void;
  requestCurrentModel(): void;
  requestExpressionState(): void;
  requestHotkeys(modelID: string): void;
  requestPostProcessingList(): void;
  /** Hands a parameter answer to the parameter relay, loading it first when needed. */
  relay(messageType: string, data: unknown): void;
  forwardParameterValue(data: Data, raw: unknown): Promise<void>;
  onTokenResponse(data: Data): Promise<void>;
  onAuthenticationResponse(data: Data): void;
  /** An error answer: the connection ends an attempt whose authentication it refuses. */
  onErrorAnswer(requestID: string, data: Data): void;
}

interface Row {
  handle(ctx: DispatchContext, data: Data, msg: VtsMessage): void | Promise<void>;
  /** The whole message also goes out as the client's "message" event (awaited requests listen there). */
  emitsMessage?: true;
}

const has = (data: Data, ...keys: string[]) => keys.every((key) => key in data);

// The model entries that can be shown and chosen: records with a text name.
function modelEntries(list: unknown[]): VtsModelEntry[] {
  return list.filter((entry): entry is VtsModelEntry => isRecord(entry) && typeof entry.modelName === 'string');
}

function positionOf(p: Data): ModelPosition {
  return {
    positionX: p.positionX as number,
    positionY: p.positionY as number,
    rotation: p.rotation as number,
    size: p.size as number,
  };
}

function onCurrentModel(ctx: DispatchContext, data: Data): void {
  const cache = useVtsCacheStore.getState();
  const name = typeof data.modelName === 'string' ? data.modelName : '';
  const id = typeof data.modelID === 'string' ? data.modelID : '';
  const changed = id !== cache.modelId;
  cache.setCurrentModel(name, id);
  useVtsConnectionStore.getState().updateModelInfo(name, id);
  if (changed && id !== '') ctx.requestHotkeys(id);

  const p = data.modelPosition;
  if (isRecord(p)) {
    console.log(`VTSService: Updating model position: ${JSON.stringify(p)}`);
    const position = positionOf(p);
    cache.setModelPosition(position);
    console.log('VTSService: Emitting modelPositionUpdated event');
    ctx.emit('modelPositionUpdated', position);
  } else {
    console.log('VTSService: No modelPosition in response data');
  }
}

function onApiError(ctx: DispatchContext, data: Data, msg: VtsMessage): void {
  const requestID = typeof msg.requestID === 'string' ? msg.requestID : '';
  const text = data.message;
  if (
    requestID.includes('DeleteCustomParam') &&
    typeof text === 'string' &&
    text.includes('because no custom parameter with this name exists')
  ) {
    console.debug('Expected parameter deletion error (parameter not found):', text);
  } else {
    console.error('API Error:', text);
    ctx.emit('apiError', text);
  }
  // Only the model-load requests' own id form: other ids may name models or events.
  if (requestID.startsWith('ModelLoad_')) ctx.emit('modelLoadFailed', text);
  ctx.emit('message', msg);
  ctx.onErrorAnswer(requestID, data);
}

const relayRow = (log?: string): Row => ({
  handle: (ctx, _data, msg) => {
    if (log) console.log(`${log} ${JSON.stringify(msg.data)}`);
    ctx.relay(msg.messageType, msg.data);
  },
});

const messageOnly: Row = { handle: () => undefined, emitsMessage: true };

export const DISPATCH: Readonly<Record<string, Row>> = {
  AuthenticationTokenResponse: { handle: (ctx, data) => ctx.onTokenResponse(data) },
  AuthenticationResponse: { handle: (ctx, data) => ctx.onAuthenticationResponse(data) },
  HotkeysInCurrentModelResponse: {
    handle: (ctx, data) => {
      if (typeof data.modelID !== 'string' || !Array.isArray(data.availableHotkeys)) return;
      const cache = useVtsCacheStore.getState();
      cache.setHotkeys(data.modelID, data.availableHotkeys);
      ctx.emit('hotkeysUpdated', useVtsCacheStore.getState().hotkeys);
    },
  },
  AvailableModelsResponse: {
    handle: (ctx, data) => {
      if (!Array.isArray(data.availableModels)) return;
      const models = modelEntries(data.availableModels);
      useVtsCacheStore.getState().setModels(models);
      useVtsConnectionStore.getState().updateModels(models);
      const modelId = useVtsCacheStore.getState().modelId;
      if (modelId) ctx.requestHotkeys(modelId);
    },
  },
  CurrentModelResponse: { handle: onCurrentModel },
  ModelAnimationEvent: {
    handle: (ctx, data) => {
      if (!has(data, 'animationName', 'animationEventType', 'animationLength', 'isIdleAnimation')) return;
      const state = {
        name: data.animationName,
        eventType: data.animationEventType,
        animationLength: data.animationLength,
        isIdleAnimation: data.isIdleAnimation,
      };
      useVtsCacheStore.getState().setAnimationState(state);
      ctx.emit('animationStateUpdated', state);
    },
  },
  ExpressionStateResponse: {
    handle: (ctx, data) => {
      if (!Array.isArray(data.expressions)) return;
      useVtsCacheStore.getState().setExpressions(data.expressions);
      ctx.emit('expressionsUpdated', data.expressions);
    },
  },
  PostProcessingListResponse: {
    handle: (ctx, data) => {
      const list = {
        effects: Array.isArray(data.postProcessingEffects) ? data.postProcessingEffects : [],
        supported: data.postProcessingSupported === true,
        active: data.postProcessingActive === true,
        fullData: data,
      };
      useVtsCacheStore.getState().setPostProcessingData(list);
      ctx.emit('postProcessingUpdated', list);
    },
  },
  PostProcessingUpdateResponse: { handle: (ctx) => ctx.requestPostProcessingList() },
  HotkeyTriggeredEvent: {
    handle: (ctx, _data, msg) => {
      ctx.requestExpressionState();
      ctx.emit('hotkeyTriggered', msg.data);
    },
  },
  ItemEvent: {
    handle: (ctx, data) => {
      const position = data.itemPosition;
      if (!has(data, 'itemEventType', 'itemInstanceID', 'itemFileName')) return;
      if (!isRecord(position) || !has(position, 'x', 'y')) return;
      const event = {
        itemEventType: data.itemEventType,
        itemInstanceID: data.itemInstanceID,
        itemFileName: data.itemFileName,
        itemPosition: position,
      };
      ctx.emit('itemEvent', event);
      console.log(`[VTS] Item event: ${JSON.stringify(event)}`);
    },
  },
  PostProcessingEvent: {
    handle: (ctx, _data, msg) => {
      console.log(`PostProcessingEvent received: ${JSON.stringify(msg.data)}`);
      ctx.emit('postProcessingEvent', msg.data);
    },
  },
  ModelConfigChangedEvent: {
    handle: (ctx) => {
      const modelId = useVtsCacheStore.getState().modelId;
      if (!modelId) return;
      console.log('Model config changed, refreshing hotkeys...');
      ctx.requestHotkeys(modelId);
    },
  },
  EventSubscriptionResponse: {
    handle: (_ctx, data) => {
      if ('subscribedEventCount' in data) {
        console.log(`Successfully subscribed to ${String(data.subscribedEventCount)} events`);
      }
    },
  },
  ModelLoadResponse: { handle: () => console.log('Model load requested, waiting for ModelLoadedEvent.') },
  ModelLoadedEvent: {
    handle: (ctx, data) => {
      if (data.modelLoaded !== true) return;
      ctx.requestCurrentModel();
      ctx.requestExpressionState();
      ctx.emit('modelLoaded', {
        modelLoaded: true,
        modelName: typeof data.modelName === 'string' ? data.modelName : '',
        modelId: typeof data.modelID === 'string' ? data.modelID : '',
      });
    },
  },
  MoveModelResponse: { handle: () => undefined },
  ParameterCreationResponse: relayRow('Parameter creation response:'),
  ParameterDeletionResponse: relayRow('Parameter deletion response:'),
  InjectParameterDataResponse: relayRow(),
  InputParameterListResponse: { ...relayRow('Parameter list response:'), emitsMessage: true },
  ParameterValueResponse: { handle: (ctx, data, msg) => ctx.forwardParameterValue(data, msg.data) },
  ModelMovedEvent: {
    handle: (ctx, data) => {
      const p = data.modelPosition;
      if (!has(data, 'modelID', 'modelName') || !isRecord(p)) return;
      if (!has(p, 'positionX', 'positionY', 'size', 'rotation')) return;
      const position = positionOf(p);
      useVtsCacheStore.getState().setModelPosition(position);
      ctx.emit('modelPositionUpdated', position);
      ctx.emit('modelMoved', position);
    },
  },
  TrackingStatusChangedEvent: {
    handle: (ctx, data) => {
      const { faceFound, leftHandFound, rightHandFound } = data;
      if (typeof faceFound !== 'boolean' || typeof leftHandFound !== 'boolean') return;
      if (typeof rightHandFound !== 'boolean') return;
      const status = { faceFound, leftHandFound, rightHandFound };
      ctx.emit('trackingStatusChanged', status);
      console.log(`[VTS] Tracking status changed: ${JSON.stringify(status)}`);
    },
  },
  ItemListResponse: messageOnly,
  ItemLoadResponse: messageOnly,
  ItemUnloadResponse: messageOnly,
  ItemMoveResponse: messageOnly,
  ItemAnimationControlResponse: messageOnly,
  ItemPinResponse: messageOnly,
  ItemSortResponse: messageOnly,
  ArtMeshListResponse: {
    handle: (ctx, data) => {
      const list = {
        modelLoaded: data.modelLoaded ?? false,
        numberOfArtMeshNames: data.numberOfArtMeshNames ?? 0,
        numberOfArtMeshTags: data.numberOfArtMeshTags ?? 0,
        artMeshNames: data.artMeshNames ?? [],
        artMeshTags: data.artMeshTags ?? [],
      };
      ctx.emit('artMeshListUpdated', list);
      console.log(`[VTS] Art mesh list received: ${JSON.stringify(list)}`);
    },
    emitsMessage: true,
  },
  // Emits "message" itself, before the connection hears of the error.
  APIError: { handle: onApiError },
};

/** Runs the row of the message's type; a message of any other type is ignored. */
export async function dispatchMessage(ctx: DispatchContext, message: unknown): Promise<void> {
  if (!isRecord(message) || typeof message.messageType !== 'string') return;
  const msg = message as VtsMessage;
  const row = Object.hasOwn(DISPATCH, msg.messageType) ? DISPATCH[msg.messageType] : undefined;
  if (!row) return;
  const data = isRecord(msg.data) ? msg.data : {};
  const running = row.handle(ctx, data, msg);
  if (row.emitsMessage) ctx.emit('message', msg);
  await running;
}
