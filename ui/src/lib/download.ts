// Offers text or a binary object as a download. The window saves it in the
// user's download folder; two downloads started within about a millisecond
// lose the first, so successive downloads are spaced.
const SPACING_MS = 20;
let queue: Promise<void> = Promise.resolve();

export function downloadBlob(fileName: string, blob: Blob): Promise<void> {
  const run = queue.then(async () => {
    const url = URL.createObjectURL(blob);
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
  });
  queue = run.catch(() => undefined);
  return run;
}

export function downloadText(fileName: string, text: string, type = 'application/json'): Promise<void> {
  return downloadBlob(fileName, new Blob([text], { type }));
}
