// Types of desktop.mjs for the page's TypeScript tests.
export const TOOLS: string[];
export function missingTool(): string | null;

export interface Desktop {
  env: Record<string, string>;
  scratch: string;
  stop(): Promise<void>;
}
export function startDesktop(): Promise<Desktop>;
