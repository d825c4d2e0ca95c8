// The page's side of the PDF worker: created on the first request, kept for
// the next ones, and ended on demand to free its memory.
import { useEffect, useState } from 'react';
import type { PdfRequest } from './pdfLayout';
import type { WorkerAnswer } from './pdfWorker';

export interface PdfResult {
  pdfBlob: Blob;
  filename: string;
  /** Characters of the sheet that its font cannot draw, left out of the PDF. */
  missingCharacters?: string[];
}

export type WorkerFactory = () => Worker;

const createPdfWorker: WorkerFactory = () =>
  new Worker(new URL('./pdfWorker.ts', import.meta.url), { type: 'module', name: 'pdfWorker' });

interface Pending {
  reject(error: Error): void;
}

/**
 * Ending the worker rejects every request still waiting for it
 * ("Worker error: terminated"), so that no caller waits for an answer that
 * can no longer come.
 */
export class PdfWorkerClient {
  private worker: Worker | null = null;
  private readonly pending = new Set<Pending>();

  constructor(private readonly factory: WorkerFactory = createPdfWorker) {}

  get running(): boolean {
    return this.worker !== null;
  }

  generatePDF(request: PdfRequest): Promise<PdfResult> {
    const worker = (this.worker ??= this.factory());
    return new Promise<PdfResult>((resolve, reject) => {
      const entry: Pending = { reject: (error) => settle(() => reject(error)) };
      const settle = (finish: () => void) => {
        worker.removeEventListener('message', onMessage);
        worker.removeEventListener('error', onError);
        this.pending.delete(entry);
        finish();
      };
      const onMessage = (event: MessageEvent<WorkerAnswer>) => {
        const answer = event.data;
        if (answer?.type === 'PDF_GENERATED' && answer.data) settle(() => resolve(answer.data));
        else if (answer?.type === 'PDF_ERROR') settle(() => reject(new Error(answer.error || 'PDF generation failed')));
      };
      const onError = (event: ErrorEvent) => {
        event.preventDefault?.();
        settle(() => reject(new Error(`Worker error: ${event.message || 'failed to start'}`)));
      };
      this.pending.add(entry);
      worker.addEventListener('message', onMessage);
      worker.addEventListener('error', onError);
      worker.postMessage({ type: 'GENERATE_PDF', data: request });
    });
  }

  terminateWorker(): void {
    const worker = this.worker;
    if (!worker) return;
    this.worker = null;
    worker.terminate();
    for (const entry of [...this.pending]) entry.reject(new Error('Worker error: terminated'));
  }
}

/** `generatePDF` and `terminateWorker` of one worker that ends with the component. */
export function usePdfWorker(factory?: WorkerFactory) {
  const [client] = useState(() => new PdfWorkerClient(factory));
  useEffect(() => () => client.terminateWorker(), [client]);
  const [actions] = useState(() => ({
    generatePDF: (request: PdfRequest) => client.generatePDF(request),
    terminateWorker: () => client.terminateWorker(),
  }));
  return actions;
}
