import { useEffect } from 'react';
import { invoke, listen } from '../platform/bridge';
import { laterAreasSettled, useServiceRegistry, vtsClient, whenLaterAreasSettled } from '../services/registry';

const TAG = '[VtsGraphIntegration]';
const NOT_INITIALIZED = 'Graph processor not initialized';

function forward(command: string, args: Record<string, unknown>, failure: string): void {
  invoke(command, args).catch((error: unknown) => {
    if (error === NOT_INITIALIZED) {
      console.warn(
        `${TAG} No active graph instances. Activate an instance in the Graph tab to use graph functionality.`,
      );
    } else {
      console.error(failure, error);
    }
  });
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

interface RequestRow {
  firstLog: string;
  idKey: string | null;
  notConnected: string;
}

const REQUESTS: Record<string, RequestRow> = {
  trigger_vts_hotkey: {
    firstLog: `${TAG} Backend requested VTS hotkey trigger:`,
    idKey: 'hotkey_id',
    notConnected: `${TAG} Cannot trigger VTS hotkey - not connected to VTS`,
  },
  trigger_vts_model_change: {
    firstLog: `${TAG} Backend requested VTS model change:`,
    idKey: 'model_id',
    notConnected: `${TAG} Cannot change VTS model - not connected to VTS`,
  },
  trigger_vts_model_position_preset: {
    firstLog: `${TAG} Backend requested VTS model position preset:`,
    idKey: 'preset_id',
    notConnected: `${TAG} Cannot apply VTS position preset - not connected to VTS`,
  },
  trigger_vts_effects_preset: {
    firstLog: `${TAG} Backend requested VTS effects preset:`,
    idKey: 'preset_id',
    notConnected: `${TAG} Cannot apply VTS effects preset - not connected to VTS`,
  },
  trigger_vts_model_move: {
    firstLog: `${TAG} Backend requested VTS model move:`,
    idKey: null,
    notConnected: `${TAG} Cannot move VTS model - not connected to VTS`,
  },
};

async function performVtsRequest(payload: unknown): Promise<void> {
  const { type, data: rawData } = record(payload);
  if (typeof type !== 'string') return;
  const row = REQUESTS[type];
  if (!row) return;
  const data = record(rawData);
  // As text: the console keeps its last messages, and with them any object they name.
  console.log(`${row.firstLog} ${JSON.stringify(row.idKey ? data[row.idKey] : data)}`);

  if (!vtsClient()?.isConnected()) {
    console.warn(row.notConnected);
    return;
  }
  // The areas that own each action (hotkeys, model list, positions, effects)
  // register how they carry it out.
  let handler = useServiceRegistry.getState().vtsRequestHandlers[type];
  if (!handler && !laterAreasSettled()) {
    // The area that carries it out loads after the first paint.
    await whenLaterAreasSettled();
    handler = useServiceRegistry.getState().vtsRequestHandlers[type];
  }
  if (!handler) throw new Error(`No handler is registered for ${type}`);
  await handler(data);
}

/**
 * Carries VTube Studio events to the graph engine while connected, and
 * performs the graph's VTube Studio requests for the life of the page.
 */
export function VtsGraphIntegration({ isConnected }: { isConnected: boolean }) {
  useEffect(() => {
    if (!isConnected) return;
    const client = vtsClient();
    if (!client) return;
    const removers = [
      client.on('hotkeyTriggered', (event) => {
        const data = record(event);
        const hotkeyId = data.hotkeyID ?? data.hotkeyId;
        console.log(`${TAG} VTS hotkey triggered, forwarding to backend: ${JSON.stringify(hotkeyId)}`);
        forward('trigger_vts_hotkey_in_graph', { hotkeyId }, `${TAG} Failed to forward hotkey to backend:`);
      }),
      client.on('modelLoaded', (event) => {
        const data = record(event);
        console.log(`${TAG} VTS model loaded, forwarding to backend: ${JSON.stringify(event)}`);
        forward(
          'trigger_vts_model_loaded_in_graph',
          { modelLoaded: data.modelLoaded, modelName: data.modelName, modelId: data.modelID ?? data.modelId },
          `${TAG} Failed to forward model loaded to backend:`,
        );
      }),
      client.on('trackingStatusChanged', (event) => {
        const data = record(event);
        console.log(`${TAG} VTS tracking status changed, forwarding to backend`);
        forward(
          'trigger_vts_tracking_status_changed_in_graph',
          { faceFound: data.faceFound, leftHandFound: data.leftHandFound, rightHandFound: data.rightHandFound },
          `${TAG} Failed to forward tracking status changed to backend:`,
        );
      }),
    ];
    console.log(`${TAG} VTS event listeners registered`);
    return () => {
      removers.forEach((remove) => remove());
      console.log(`${TAG} VTS event listeners removed`);
    };
  }, [isConnected]);

  useEffect(() => {
    let disposed = false;
    const unlisteners: Array<() => void> = [];
    Promise.all([
      listen('vts_request', (payload) => {
        performVtsRequest(payload).catch((error: unknown) => {
          console.error(`${TAG} Failed to perform VTS request:`, error);
        });
      }),
      listen('unregister_keyboard_shortcut', (payload) => {
        const { nodeId, instanceId } = record(payload);
        console.log(`${TAG} Backend requested keyboard shortcut cleanup:`, nodeId);
        invoke('unregister_graph_keyboard_shortcut', { nodeId, instanceId }).then(
          () => console.log(`${TAG} Successfully cleaned up keyboard shortcut for node:`, nodeId),
          (error: unknown) => console.error(`${TAG} Failed to cleanup keyboard shortcut for node:`, nodeId, error),
        );
      }),
    ]).then(
      (fns) => {
        if (disposed) fns.forEach((fn) => fn());
        else unlisteners.push(...fns);
      },
      (error: unknown) => console.error(`${TAG} Failed to listen for back-end requests:`, error),
    );
    return () => {
      disposed = true;
      unlisteners.forEach((fn) => fn());
    };
  }, []);

  return null;
}
