// The text of a failure as it reaches a log line: the native side rejects
// with plain texts, the page's own code with Error objects.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
