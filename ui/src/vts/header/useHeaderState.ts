import { useCallback, useEffect, useRef, useState } from 'react';
import { DEFAULT_VTS_PORT, LOOPBACK_HOST, isValidVtsHost } from '../address';
import { useVtsConnectionStore } from '../connectionStore';
import { vtsService } from '../VTSWebSocketService';

export const INVALID_INPUT_TEXT = 'Invalid input. Please enter an IP address, hostname, or WebSocket URL';
export const MODEL_COOLDOWN_MS = 2000;
export const MODEL_LOAD_TIMEOUT_MS = 10000;

export const PORT_KEY = 'vts_port';
export const URL_KEY = 'vts_url';
export const USE_CUSTOM_URL_KEY = 'vts_use_custom_url';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.error(`Failed to store ${key}:`, error);
  }
}

const stripScheme = (url: string) => url.replace(/^ws:\/\//, '');

function clearTimer(ref: { current: ReturnType<typeof setTimeout> | null }): void {
  if (ref.current !== null) clearTimeout(ref.current);
  ref.current = null;
}

// What the main page holds for the header: the connection fields mirrored to
// local storage, the model-load state with its two timers, and the handlers.
export function useHeaderState() {
  const [port, setPort] = useState(() => read(PORT_KEY) ?? DEFAULT_VTS_PORT);
  const [address, setAddress] = useState(() => {
    const stored = read(URL_KEY);
    return stored !== null ? stripScheme(stored) : `${LOOPBACK_HOST}:${DEFAULT_VTS_PORT}`;
  });
  const [useCustomUrl, setUseCustomUrl] = useState(() => read(USE_CUSTOM_URL_KEY) === 'true');
  const [isLoading, setIsLoading] = useState(false);
  const [isCoolingDown, setIsCoolingDown] = useState(false);
  const loadingRef = useRef(false);
  const coolingRef = useRef(false);
  const cooldownTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isConnected = useVtsConnectionStore((s) => s.isConnected);

  const onPortChange = useCallback((value: string) => {
    setPort(value);
    write(PORT_KEY, value);
  }, []);
  const onVtsUrlChange = useCallback((value: string) => {
    setAddress(value);
    write(URL_KEY, `ws://${value}`);
  }, []);
  const onUseCustomUrlChange = useCallback((on: boolean) => {
    setUseCustomUrl(on);
    write(USE_CUSTOM_URL_KEY, on ? 'true' : 'false');
  }, []);

  // The client's address is the one saved with the plugin token, so it wins.
  useEffect(() => {
    const clientUrl = vtsService.getVtsUrl();
    if (clientUrl && clientUrl !== `ws://${address}`) onVtsUrlChange(stripScheme(clientUrl));
    // Only when first shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Stable across renders: they touch only refs and state setters.
  const setLoading = useCallback((on: boolean) => {
    loadingRef.current = on;
    setIsLoading(on);
  }, []);
  const setCooling = useCallback((on: boolean) => {
    coolingRef.current = on;
    setIsCoolingDown(on);
  }, []);
  const endLoading = useCallback(() => {
    setLoading(false);
    clearTimer(loadTimer);
  }, [setLoading]);

  // The client drops every listener at each disconnection, so these are
  // attached again for every new connection.
  useEffect(() => {
    if (!isConnected) return;
    const onLoaded = () => endLoading();
    const onFailed = (message: unknown) => {
      console.error('Model load failed:', message);
      endLoading();
    };
    vtsService.on('modelLoaded', onLoaded);
    vtsService.on('modelLoadFailed', onFailed);
    return () => {
      vtsService.off('modelLoaded', onLoaded);
      vtsService.off('modelLoadFailed', onFailed);
    };
  }, [isConnected, endLoading]);

  useEffect(
    () => () => {
      clearTimer(cooldownTimer);
      clearTimer(loadTimer);
    },
    [],
  );

  const onModelSelect = useCallback(
    (name: string) => {
      const entry = useVtsConnectionStore.getState().models.find((m) => m.modelName === name);
      if (!entry || loadingRef.current || coolingRef.current) return;
      setLoading(true);
      setCooling(true);
      clearTimer(cooldownTimer);
      clearTimer(loadTimer);
      cooldownTimer.current = setTimeout(() => {
        cooldownTimer.current = null;
        setCooling(false);
      }, MODEL_COOLDOWN_MS);
      loadTimer.current = setTimeout(() => {
        loadTimer.current = null;
        console.warn('Model loading timeout - clearing loading state');
        setLoading(false);
      }, MODEL_LOAD_TIMEOUT_MS);
      try {
        vtsService.requestModelLoad(entry.modelID);
      } catch (error) {
        console.error('Failed to load model:', error);
        endLoading();
      }
    },
    [setLoading, setCooling, endLoading],
  );

  const onToggleConnection = useCallback(async () => {
    const store = useVtsConnectionStore.getState();
    if (store.isConnected) {
      await vtsService.disconnect();
      return;
    }
    if (useCustomUrl && !isValidVtsHost(address)) {
      store.setConnectionError(INVALID_INPUT_TEXT);
      return;
    }
    write(PORT_KEY, port);
    write(URL_KEY, `ws://${address}`);
    write(USE_CUSTOM_URL_KEY, useCustomUrl ? 'true' : 'false');
    // The typed text stays as it is; the address it names is used without blanks.
    await vtsService.connect(useCustomUrl ? `ws://${address.trim()}` : `ws://${LOOPBACK_HOST}:${port}`);
  }, [address, port, useCustomUrl]);

  return {
    port,
    onPortChange,
    vtsUrl: address,
    onVtsUrlChange,
    useCustomUrl,
    onUseCustomUrlChange,
    isLoading,
    isCoolingDown,
    onModelSelect,
    onToggleConnection,
  };
}
