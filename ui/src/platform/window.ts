import { invoke, listen } from './bridge';

export interface WindowSize {
  width: number;
  height: number;
}

export function setAlwaysOnTop(on: boolean): Promise<void> {
  return invoke<void>('plugin:window|set_always_on_top', { value: on });
}

export function startDragging(): Promise<void> {
  return invoke<void>('plugin:window|start_dragging');
}

export function minimize(): Promise<void> {
  return invoke<void>('plugin:window|minimize');
}

export function maximize(): Promise<void> {
  return invoke<void>('plugin:window|maximize');
}

export function unmaximize(): Promise<void> {
  return invoke<void>('plugin:window|unmaximize');
}

export function isMaximized(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_maximized');
}

export function close(): Promise<void> {
  return invoke<void>('plugin:window|close');
}

export function onResized(cb: (size: WindowSize) => void): Promise<() => void> {
  return listen<WindowSize>('window-resized', cb);
}
