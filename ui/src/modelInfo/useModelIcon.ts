import { useEffect, useMemo, useState } from 'react';
import { convertFileSrc } from '../platform/fs';
import { iconPathOf, type ModelInfo } from '../vtsFolder';

/** The model icon's URL through the asset protocol, null without an icon. */
export function modelIconUrl(model: ModelInfo | null, log = false): string | null {
  const path = iconPathOf(model);
  if (!path) return null;
  const url = convertFileSrc(path);
  if (log) {
    console.log(`Setting model icon path: ${path}`);
    console.log(`Converted to asset URL: ${url}`);
  }
  return url;
}

/** The icon URL and whether the image failed, reset whenever the URL changes. */
export function useModelIcon(model: ModelInfo | null, log = false) {
  const url = useMemo(() => modelIconUrl(model, log), [model, log]);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  useEffect(() => setFailedUrl(null), [url]);
  return { url: url !== null && url !== failedUrl ? url : null, onError: () => setFailedUrl(url) };
}
