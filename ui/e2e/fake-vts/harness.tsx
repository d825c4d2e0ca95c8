// Mounts the main page (header, relays, tabs) against the harness bridge and hands
// the test a handle on the client, the store and the bridge's records.
import { setBridge } from '../../src/platform/bridge';
import {
  commandAnswers,
  emitBackendEvent,
  fakeFs,
  harnessBridge,
  invocations,
  listenerCount,
  secretsSnapshot,
} from './harnessBridge';
import { obsBackend } from './obsBackend';

setBridge(harnessBridge);

async function main() {
  const logs: Array<{ level: string; text: string }> = [];
  for (const level of ['log', 'warn', 'error', 'debug'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      logs.push({
        level,
        text: args
          .map((a) => {
            if (typeof a === 'string') return a;
            if (a instanceof Error) return a.message;
            try {
              return JSON.stringify(a);
            } catch {
              return String(a);
            }
          })
          .join(' '),
      });
      original(...args);
    };
  }

  const { i18n, initI18n } = await import('../../src/i18n');
  initI18n();
  const React = await import('react');
  const { createRoot } = await import('react-dom/client');
  const { I18nextProvider } = await import('react-i18next');
  const { vtsService } = await import('../../src/vts/VTSWebSocketService');
  await import('../../src/vts/register');
  await import('../../src/modelControl/register');
  await import('../../src/vfx/register');
  await import('../../src/hotkeys/register');
  await import('../../src/vtsFolder/register');
  await import('../../src/modelInfo/register');
  await import('../../src/hotkeys/sheet/register');
  const { installVtsConnectionSequences } = await import('../../src/app/vtsConnectionSequences');
  installVtsConnectionSequences();
  const { useVtsConnectionStore } = await import('../../src/vts/connectionStore');
  const { MainPage } = await import('../../src/app/MainPage');
  const { TooltipProvider } = await import('../../src/components/ui');
  const deps = await import('../../src/services/registry');
  const { invoke } = await import('../../src/platform/bridge');
  const { animationTimerManager } = await import('../../src/hotkeys/timers');
  const { useButtonStateStore } = await import('../../src/hotkeys/buttonStateStore');
  await import('../../src/styles/index.css');

  // The page's own main page, with the header the client registered, in the
  // window's frame (as the page's root lays it out), so it scrolls as there.
  function Harness() {
    const frame = (className: string, child: React.ReactNode) => React.createElement('div', { className }, child);
    return React.createElement(TooltipProvider, null, frame('body', frame('root', React.createElement(MainPage))));
  }

  Object.assign(window, {
    __h: {
      vtsService,
      useVtsConnectionStore,
      invocations,
      commandAnswers,
      emitBackendEvent,
      listenerCount,
      secretsSnapshot,
      logs,
      deps,
      invoke,
      fakeFs,
      obsBackend,
      animationTimerManager,
      useButtonStateStore,
    },
  });
  createRoot(document.getElementById('root')!).render(
    React.createElement(I18nextProvider, { i18n }, React.createElement(Harness)),
  );
  (window as unknown as { __ready: boolean }).__ready = true;
}

void main();
