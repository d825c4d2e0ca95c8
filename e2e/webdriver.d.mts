// Types of webdriver.mjs for the page's TypeScript tests.
import type { ChildProcess } from 'node:child_process';

export const repoRoot: string;
export const lumiskBinary: string;
export const haveBinary: boolean;
export const SINGLE_INSTANCE_BUS_NAME: string;

export function freePort(): Promise<number>;

export interface Home {
  home: string;
  env: Record<string, string>;
  dataDir: string;
  remove(): void;
}
export function makeHome(prefix?: string): Home;

// Resolves with the predicate's first truthy value.
export function waitUntil<T>(
  predicate: () => T | Promise<T>,
  timeoutMs?: number,
  what?: string,
): Promise<NonNullable<Exclude<T, false | 0 | ''>>>;
export function quietPeriod(ms: number): Promise<void>;
export function run(
  command: string,
  args: string[],
  env?: Record<string, string>,
): Promise<{ code: number | null; stdout: string; stderr: string }>;
export function singleInstanceRuns(env?: Record<string, string>): boolean;

export class Session {
  readonly output: { stdout: string; stderr: string };
  /** The WebKitWebDriver process that started the program: its processes descend from it. */
  readonly pid: number;
  readonly requestedAt: number;
  /** What the driver answered the new session with (browserName, browserVersion, …). */
  readonly capabilities: Record<string, unknown>;
  cmd<T = unknown>(method: string, route: string, body?: unknown): Promise<T>;
  execute<T = unknown>(fn: string, ...args: unknown[]): Promise<T>;
  executeAsync<T = unknown>(fn: string, ...args: unknown[]): Promise<T>;
  invoke<T = unknown>(cmd: string, args?: unknown): Promise<{ ok?: T; err?: unknown }>;
  waitFor<T = unknown>(fn: string, timeoutMs?: number): Promise<T>;
  find(value: string, using?: 'css selector' | 'xpath'): Promise<string>;
  click(element: string): Promise<void>;
  fill(element: string, text: string): Promise<void>;
  actions(actions: unknown[]): Promise<void>;
  refresh(): Promise<void>;
  close(): Promise<void>;
}

export function startLumisk(options?: {
  env?: Record<string, string>;
  args?: string[];
  waitForPage?: boolean;
}): Promise<Session>;

export function startDirect(options?: { env?: Record<string, string>; args?: string[] }): {
  child: ChildProcess;
  output: { stdout: string; stderr: string };
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  stop(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
};

export function closeFromPage(session: Session): Promise<void>;
