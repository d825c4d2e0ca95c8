// The hotkey sheet's PDF worker: a module worker that answers each
// "GENERATE_PDF" with one "PDF_GENERATED" or one "PDF_ERROR". The PDF writer
// and the two font faces are loaded here, on the first request, and never by
// the page.
import { layoutSheet, type PdfRequest } from './pdfLayout';

export type WorkerRequest = { type: 'GENERATE_PDF'; data: PdfRequest };
export type WorkerAnswer =
  | { type: 'PDF_GENERATED'; data: { pdfBlob: Blob; filename: string; missingCharacters: string[] } }
  | { type: 'PDF_ERROR'; error: string };

const scope = self as unknown as {
  postMessage(message: WorkerAnswer): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<unknown>) => void): void;
};

async function generate(request: PdfRequest): Promise<WorkerAnswer> {
  console.log('Worker: Starting PDF generation...');
  try {
    const [{ jsPDF }, regular, bold] = await Promise.all([
      import('jspdf'),
      import('virtual:sheet-font/regular'),
      import('virtual:sheet-font/bold'),
    ]);
    const { doc, filename, missingCharacters } = layoutSheet(
      jsPDF,
      { regular: regular.default, bold: bold.default },
      request,
    );
    const pdfBlob = doc.output('blob');
    console.log('Worker: PDF generation completed successfully');
    return { type: 'PDF_GENERATED', data: { pdfBlob, filename, missingCharacters } };
  } catch (error) {
    console.error('Worker: PDF generation failed:', error);
    const message = error instanceof Error ? error.message : '';
    return { type: 'PDF_ERROR', error: message || 'Unknown error occurred' };
  }
}

// One request after another: each carries all it needs, nothing is shared.
let chain: Promise<void> = Promise.resolve();
scope.addEventListener('message', (event) => {
  const message = event.data as Partial<WorkerRequest> | null;
  if (!message || message.type !== 'GENERATE_PDF' || !message.data) return;
  const request = message.data;
  chain = chain.then(async () => scope.postMessage(await generate(request)));
});
