import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Button } from '../../components/ui';
import { renderWithTexts } from '../../test/render';
import { DownloadError } from '../../lib/download';
import { setBridge } from '../../platform';
import { FakeBridge } from '../../platform/fakeBridge';
import { useModelInfoStore } from '../../vtsFolder';
import { HotkeyPrintDialog, WORKER_GRACE_MS } from './HotkeyPrintDialog';
import type { PdfRequest } from './pdfLayout';
import { modelWith } from './testSheets';
import { THEMES_KEY } from './themes';
import { PdfWorkerClient } from './usePdfWorker';

// The icon capture, held by a test until it lets it go.
const capture = vi.hoisted(() => ({ hold: null as Promise<void> | null }));
vi.mock('./captureIcon', async (original) => {
  const real = await original<typeof import('./captureIcon')>();
  return {
    ...real,
    captureModelIcon: async (...args: Parameters<typeof real.captureModelIcon>) => {
      if (capture.hold) await capture.hold;
      return real.captureModelIcon(...args);
    },
  };
});

/** A worker that records its requests and answers when the test says so. */
class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  requests: PdfRequest[] = [];
  terminated = false;
  constructor() {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(message: { type: string; data: PdfRequest }) {
    if (message.type === 'GENERATE_PDF') this.requests.push(message.data);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.dispatchEvent(new MessageEvent('message', { data }));
  }
  fail(message: string) {
    this.dispatchEvent(new ErrorEvent('error', { message }));
  }
}
const factory = () => new FakeWorker() as unknown as Worker;

interface Download {
  name: string;
  blob: Blob;
}
let downloads: Download[];

beforeEach(() => {
  FakeWorker.made = [];
  downloads = [];
  const blobs = new Map<string, Blob>();
  let n = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${n++}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: blobs.get(this.href)! });
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  capture.hold = null;
  act(() => useModelInfoStore.setState({ currentModel: null }));
});

const MODEL = modelWith([
  { name: 'Smile', folder: 'Face', keys: ['LeftControl', '', 'A'] },
  { name: 'a,"b"', folder: 'Face' },
  { name: 'Wave', folder: 'Body', action: 'TriggerAnimation', keys: ['N1', '', ''] },
]);

async function openDialog(model = MODEL) {
  act(() => useModelInfoStore.setState({ currentModel: model }));
  const user = userEvent.setup();
  renderWithTexts(<HotkeyPrintDialog trigger={<Button>Print</Button>} workerFactory={factory} />);
  await user.click(screen.getByRole('button', { name: 'Print' }));
  await screen.findByText('Layout Settings');
  return user;
}

/**
 * Holds the dialog's grace timer instead of letting real time run it: a real
 * second raced a loaded machine. The test fires it or sees it cleared.
 */
interface HeldTimer {
  fire: () => void;
  cleared: boolean;
}
function holdGraceTimers(): HeldTimer[] {
  const held: HeldTimer[] = [];
  const realSet = globalThis.setTimeout;
  const realClear = globalThis.clearTimeout;
  vi.spyOn(globalThis, 'setTimeout').mockImplementation(((fn: () => void, ms?: number, ...rest: unknown[]) => {
    if (ms !== WORKER_GRACE_MS) return realSet(fn, ms, ...rest);
    const timer: HeldTimer = { fire: () => act(fn), cleared: false };
    held.push(timer);
    return timer;
  }) as unknown as typeof setTimeout);
  vi.spyOn(globalThis, 'clearTimeout').mockImplementation((id) => {
    const timer = held.find((t) => t === (id as unknown));
    if (timer) timer.cleared = true;
    else realClear(id);
  });
  return held;
}

const pdfButton = () => screen.getByRole('button', { name: /Generate and download PDF|Generating PDF\.\.\./ });

// Dialogs and real one-second waits: generous limits for a loaded machine.
const SLOW = { timeout: 30_000 };

describe('the PDF button', SLOW, () => {
  it('sends the whole request to the worker, shows the producing mark and downloads the answer', async () => {
    const user = await openDialog();
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made[0]?.requests).toHaveLength(1));
    const request = FakeWorker.made[0]!.requests[0]!;
    expect(request.currentModel).toBe(MODEL);
    expect(request.groupedHotkeys.map(([title, list]) => [title, list.length])).toEqual([
      ['Face', 2],
      ['Body', 1],
    ]);
    expect(request.translations).toEqual({ noModelLoaded: 'No Model Loaded', artist: 'Artist', rigger: 'Rigger' });
    expect(request.fontSizeOptions.map((o) => o.id)).toEqual(['s', 'm', 'l']);
    expect(request.config).toMatchObject({ groupingMode: 'folder', columnCount: 2, selectedFontSize: 'm' });
    expect(request.iconDataUrl).toBeUndefined();
    expect(pdfButton()).toHaveAccessibleName('Generating PDF...');
    expect(pdfButton()).toBeDisabled();

    const pdf = new Blob(['%PDF-1.3'], { type: 'application/pdf' });
    act(() =>
      FakeWorker.made[0]!.answer({ type: 'PDF_GENERATED', data: { pdfBlob: pdf, filename: 'Hiyori_hotkeys.pdf' } }),
    );
    await waitFor(() => expect(downloads).toEqual([{ name: 'Hiyori_hotkeys.pdf', blob: pdf }]));
    await waitFor(() => expect(pdfButton()).toHaveAccessibleName('Generate and download PDF'));
    expect(pdfButton()).toBeEnabled();
  });

  it('returns to idle after the worker reports an error, and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await openDialog();
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made[0]?.requests).toHaveLength(1));
    act(() => FakeWorker.made[0]!.answer({ type: 'PDF_ERROR', error: 'bad font' }));
    await waitFor(() => expect(pdfButton()).toBeEnabled());
    expect(error).toHaveBeenCalledWith('Failed to generate PDF with Web Worker:', new Error('bad font'));
    expect(downloads).toEqual([]);
  });

  it('ends the worker a second after the dialog closes, ending the pending request', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await openDialog();
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made[0]?.requests).toHaveLength(1));
    const timers = holdGraceTimers();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(timers).toHaveLength(1));
    expect(FakeWorker.made[0]!.terminated).toBe(false);
    timers[0]!.fire();
    expect(FakeWorker.made[0]!.terminated).toBe(true);
    expect(console.log).toHaveBeenCalledWith('Dialog closed - terminating PDF worker to free memory');
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        'Failed to generate PDF with Web Worker:',
        new Error('Worker error: terminated'),
      ),
    );
    await user.click(screen.getByRole('button', { name: 'Print' }));
    expect(await screen.findByRole('button', { name: 'Generate and download PDF' })).toBeEnabled();
    // The next request makes a new worker.
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made).toHaveLength(2));
  });

  it('ends a worker that a request made after the dialog had closed and its grace had run out', async () => {
    let release = () => {};
    capture.hold = new Promise<void>((resolve) => (release = resolve));
    const user = await openDialog();
    await user.click(pdfButton());
    const timers = holdGraceTimers();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(timers).toHaveLength(1));
    timers[0]!.fire();
    expect(FakeWorker.made).toHaveLength(0);
    act(release);
    await waitFor(() => expect(FakeWorker.made[0]?.requests).toHaveLength(1));
    const pdf = new Blob(['%PDF-1.3'], { type: 'application/pdf' });
    act(() => FakeWorker.made[0]!.answer({ type: 'PDF_GENERATED', data: { pdfBlob: pdf, filename: 'a.pdf' } }));
    await waitFor(() => expect(downloads).toHaveLength(1));
    await waitFor(() => expect(FakeWorker.made[0]!.terminated).toBe(true));
  });

  it('names in the dialog the characters that the PDF leaves out', async () => {
    const user = await openDialog();
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made[0]?.requests).toHaveLength(1));
    const pdf = new Blob(['%PDF-1.3'], { type: 'application/pdf' });
    act(() =>
      FakeWorker.made[0]!.answer({
        type: 'PDF_GENERATED',
        data: { pdfBlob: pdf, filename: 'a.pdf', missingCharacters: ['😀', '✓'] },
      }),
    );
    expect(await screen.findByRole('status')).toHaveTextContent(
      "The sheet's font has no glyph for these characters; the PDF leaves them out: 😀 ✓",
    );
    expect(FakeWorker.made[0]!.terminated).toBe(false);
  });

  it('keeps the worker and the settings when the dialog is reopened within the second', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await openDialog();
    await user.type(screen.getByPlaceholderText('Enter artist name'), 'Ann');
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made).toHaveLength(1));
    act(() =>
      FakeWorker.made[0]!.answer({ type: 'PDF_GENERATED', data: { pdfBlob: new Blob([]), filename: 'x.pdf' } }),
    );
    await waitFor(() => expect(pdfButton()).toBeEnabled());
    const timers = holdGraceTimers();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(timers).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Print' }));
    await screen.findByText('Layout Settings');
    expect(timers.map((t) => t.cleared)).toEqual([true]);
    expect(FakeWorker.made[0]!.terminated).toBe(false);
    expect(screen.getByPlaceholderText('Enter artist name')).toHaveValue('Ann');
    await user.click(pdfButton());
    await waitFor(() => expect(FakeWorker.made[0]!.requests).toHaveLength(2));
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0]!.requests[1]!.config.artist).toBe('Ann');
  });
});

describe('the worker client', () => {
  it.each([
    {
      name: 'an error without a message',
      act: (w: FakeWorker) => w.answer({ type: 'PDF_ERROR', error: '' }),
      error: 'PDF generation failed',
    },
    { name: 'a failing worker', act: (w: FakeWorker) => w.fail('Script error'), error: 'Worker error: Script error' },
  ])('rejects on $name', async ({ act: fail, error }) => {
    const client = new PdfWorkerClient(factory);
    const pending = client.generatePDF({} as PdfRequest);
    fail(FakeWorker.made[0]!);
    await expect(pending).rejects.toThrow(error);
    // Its listeners are gone: a late answer settles nothing twice and the next request gets its own.
    const next = client.generatePDF({} as PdfRequest);
    FakeWorker.made[0]!.answer({ type: 'PDF_GENERATED', data: { pdfBlob: new Blob([]), filename: 'a.pdf' } });
    await expect(next).resolves.toMatchObject({ filename: 'a.pdf' });
  });

  it('rejects every pending request when it is terminated', async () => {
    const client = new PdfWorkerClient(factory);
    const first = client.generatePDF({} as PdfRequest);
    const second = client.generatePDF({} as PdfRequest);
    client.terminateWorker();
    await expect(first).rejects.toThrow('Worker error: terminated');
    await expect(second).rejects.toThrow('Worker error: terminated');
    expect(client.running).toBe(false);
  });
});

describe('the text exports', SLOW, () => {
  const text = (d: Download) => d.blob.text();

  it('downloads the CSV with a byte order mark and the Markdown, named after the model', async () => {
    const user = await openDialog();
    await user.click(screen.getByRole('button', { name: 'Generate and download CSV' }));
    await user.click(screen.getByRole('button', { name: 'Generate and download Markdown' }));
    await waitFor(() => expect(downloads.map((d) => d.name)).toEqual(['Hiyori_hotkeys.csv', 'Hiyori_hotkeys.md']));
    const [csv, md] = downloads;
    expect(csv!.blob.type).toBe('text/csv;charset=utf-8;');
    const bytes = new Uint8Array(await csv!.blob.arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(await text(csv!)).toContain(
      'Group,Hotkey Name,Triggers\nFace,Smile,LeftControl + A\n,"a,""b""",\nBody,Wave,N1\n',
    );
    expect(md!.blob.type).toBe('text/markdown');
    expect(await text(md!)).toContain('# Hiyori\n\n---\n\n## Face\n\n- **Smile** - `LeftControl + A`\n');
  });

  it('names the model "Unknown Model" and the files "model" when the record is cleared while exporting', async () => {
    const user = await openDialog();
    act(() => useModelInfoStore.setState({ currentModel: null }));
    // The dialog goes away with the print button in the page; here it stays to export once more.
    await user.click(screen.getByRole('button', { name: 'Generate and download CSV' }));
    await waitFor(() => expect(downloads.map((d) => d.name)).toEqual(['model_hotkeys.csv']));
    expect(await text(downloads[0]!)).toMatch(/^\uFEFF?Model Name,Unknown Model\n/);
  });
});

describe('saving in the window', SLOW, () => {
  afterEach(() => {
    delete (window as { webkit?: unknown }).webkit;
  });

  it('says where a file was saved, and why one could not be, and logs success only for the saved one', async () => {
    // The window: it tells how each download ended.
    (window as { webkit?: unknown }).webkit = { messageHandlers: { ipc: { postMessage: () => Promise.resolve('') } } };
    const bridge = new FakeBridge();
    setBridge(bridge);
    vi.mocked(HTMLAnchorElement.prototype.click).mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push({ name: this.download, blob: new Blob() });
      const url = this.href;
      const result = this.download.endsWith('.csv')
        ? { url, ok: true, path: `/home/u/Downloads/${this.download}` }
        : { url, ok: false, error: 'cannot save in /home/u/Downloads: Not a directory' };
      setTimeout(() => bridge.emit('download_result', result), 10);
    });
    const log = vi.mocked(console.log);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await openDialog();
    await user.click(screen.getByRole('button', { name: 'Generate and download CSV' }));
    expect(await screen.findByRole('status')).toHaveTextContent('Saved: /home/u/Downloads/Hiyori_hotkeys.csv');
    expect(log).toHaveBeenCalledWith('CSV generated successfully:', 'Hiyori_hotkeys.csv');

    await user.click(screen.getByRole('button', { name: 'Generate and download Markdown' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not save Hiyori_hotkeys.md: cannot save in /home/u/Downloads: Not a directory',
    );
    expect(log.mock.calls.some(([first]) => String(first).startsWith('Markdown generated successfully'))).toBe(false);
    expect(error).toHaveBeenCalledWith(
      'Failed to generate markdown:',
      new DownloadError('cannot save in /home/u/Downloads: Not a directory'),
    );
  });
});

describe('the preview', SLOW, () => {
  it("draws every line of a label whose lines are alike, as React's keys tell them apart", async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const label = Array.from({ length: 40 }, () => 'A').join(' + ');
    await openDialog(modelWith([{ name: 'Spam', folder: 'Face', keys: [label, '', ''] }]));
    const keys = screen.getByTestId('sheet-preview').querySelector('.sheet-preview-keys')!;
    const lines = [...keys.children].map((line) => line.textContent);
    expect(new Set(lines).size).toBeLessThan(lines.length);
    expect(lines.join(' ')).toBe(label);
    expect(error).not.toHaveBeenCalled();
  });
});

describe('settings', SLOW, () => {
  it('writes the short-key setting from its checkbox and shows short labels in the preview', async () => {
    const user = await openDialog();
    const preview = screen.getByTestId('sheet-preview');
    expect(preview).toHaveTextContent('LeftControl + A');
    await user.click(screen.getByRole('checkbox', { name: 'Show Short Trigger Keys' }));
    expect(localStorage.getItem('vts_use_short_trigger_keys')).toBe('true');
    expect(preview).toHaveTextContent('L-Ctrl + A');
  });

  it('saves a theme under its trimmed name; the default theme cannot be deleted', async () => {
    const user = await openDialog();
    expect(screen.getByRole('button', { name: 'Delete selected theme' })).toBeDisabled();
    await user.clear(screen.getByRole('textbox', { name: 'Background Color' }));
    await user.type(screen.getByRole('textbox', { name: 'Background Color' }), '#101010');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    await user.type(screen.getByPlaceholderText('Theme name...'), '  Night  {Enter}');
    expect(JSON.parse(localStorage.getItem(THEMES_KEY)!)).toEqual([
      {
        name: 'Night',
        backgroundColor: '#101010',
        primaryColor: '#2c3e50',
        secondaryColor: '#7f8c8d',
        triggerColor: '#6b7280',
        isDefault: false,
      },
    ]);
    expect(screen.getByPlaceholderText('Theme name...')).toHaveValue('');
    expect(screen.getByRole('button', { name: 'Delete selected theme' })).toBeDisabled();
  });

  it('starts with the default theme alone when the stored themes cannot be read', async () => {
    localStorage.setItem(THEMES_KEY, '{not json');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openDialog();
    expect(error).toHaveBeenCalledWith('Failed to load saved themes:', expect.anything());
    expect(screen.getByRole('combobox', { name: 'Theme' })).toHaveTextContent('default');
  });

  it('shows the no-hotkeys text for a model without active hotkeys', async () => {
    await openDialog(modelWith([{ name: 'off', active: false }]));
    expect(screen.getByTestId('sheet-preview')).toHaveTextContent('No hotkeys found with the selected filter.');
  });
});
