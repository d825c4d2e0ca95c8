// Offers text or a binary object as a download. The window saves it in the
// user's download folder; two downloads started within about a millisecond
// lose the first, so successive downloads are spaced.
//
// In the window the promise settles when the file is saved (with its path)
// or could not be (rejected with the window's reason), as the window tells
// in "download_result"; in a plain browser, once the download was offered.
import { listen } from '../platform';

const SPACING_MS = 20;
// The window answers a download within its file-system wait (30 s) and the
// write of the file; past this the page stops waiting.
const ANSWER_MS = 90_000;
let queue: Promise<void> = Promise.resolve();

export interface DownloadResult {
  url: string;
  ok: boolean;
  path?: string;
  error?: string;
}

/** A download that could not be saved; `message` is the window's reason. */
export class DownloadError extends Error {}

type Waiter = (result: DownloadResult) => void;
const waiters = new Map<string, Waiter>();
let listening: Promise<unknown> | null = null;

function inWindow(): boolean {
  return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.ipc;
}

function listenOnce(): Promise<unknown> {
  listening ??= listen<DownloadResult>('download_result', (result) => {
    const waiter = waiters.get(result.url);
    if (!waiter) return;
    waiters.delete(result.url);
    waiter(result);
  }).catch((error: unknown) => {
    listening = null;
    throw error;
  });
  return listening;
}

function resultOf(url: string): Promise<string | undefined> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiters.delete(url);
      reject(new DownloadError('the window did not say whether the file was saved'));
    }, ANSWER_MS);
    waiters.set(url, (result) => {
      clearTimeout(timer);
      if (result.ok) resolve(result.path);
      else reject(new DownloadError(result.error ?? 'the file could not be saved'));
    });
  });
}

/** Resolves with the saved file's path (in the window) once it is saved. */
export function downloadBlob(fileName: string, blob: Blob): Promise<string | undefined> {
  const run = queue.then(async () => {
    const native = inWindow();
    if (native) await listenOnce();
    const url = URL.createObjectURL(blob);
    const saved = native ? resultOf(url) : Promise.resolve(undefined);
    // The window may answer before this download's spacing is over; the
    // caller still gets the failure from the promise returned below.
    saved.catch(() => undefined);
    const anchor = document.createElement('a');
    anchor.href = url;
    anchor.download = fileName;
    anchor.style.display = 'none';
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
    await new Promise((resolve) => setTimeout(resolve, SPACING_MS));
    // Kept a while longer: the window reads the blob after the click returns.
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
    // Wrapped: the queue waits for this download's click, not for its file.
    return { saved };
  });
  queue = run.then(
    () => undefined,
    () => undefined,
  );
  return run.then(({ saved }) => saved);
}

export function downloadText(fileName: string, text: string, type = 'application/json'): Promise<string | undefined> {
  return downloadBlob(fileName, new Blob([text], { type }));
}
