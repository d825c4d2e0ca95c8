import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Dialog, DialogContent, DialogDescription, DialogTitle, DialogTrigger } from '../../components/ui';
import { downloadBlob, downloadText } from '../../lib/download';
import { KEYS, useShortTriggerKeys, write } from '../../settings';
import { getModelHotkeys } from '../../lib/modelFile';
import { useModelInfoStore } from '../../vtsFolder';
import { captureModelIcon } from './captureIcon';
import { HotkeySheetPreview } from './HotkeySheetPreview';
import { HotkeySheetSettings } from './HotkeySheetSettings';
import type { PdfRequest } from './pdfLayout';
import {
  csvText,
  defaultSheetConfig,
  fontSizeOptions,
  groupHotkeys,
  markdownText,
  sheetFileName,
  type SheetConfig,
  type SheetTexts,
} from './sheet';
import { defaultTheme, loadThemes, storeThemes, type PreviewTheme } from './themes';
import { usePdfWorker, type WorkerFactory } from './usePdfWorker';
import './hotkeySheet.css';

/** The worker is kept this long after the dialog closes, so a quick reopen reuses it. */
export const WORKER_GRACE_MS = 1000;

export function useSheetTexts(): SheetTexts {
  // `t` changes with the language, and the texts with it.
  const { t } = useTranslation();
  return useMemo(
    () => ({
      noModelLoaded: t('modelInfo.noModelLoaded'),
      noFolder: t('modelInfo.noFolder'),
      noHotkeysFound: t('modelInfo.noHotkeysFound'),
      artist: t('preview.artist'),
      rigger: t('preview.rigger'),
      customText: t('preview.customText'),
      typeName: (type: string) => t(`hotkeys.types.${type}`, { defaultValue: type }),
    }),
    [t],
  );
}

/** The print dialog of the model-information dialog; its settings live as long as its button. */
export function HotkeyPrintDialog({ trigger, workerFactory }: { trigger: ReactNode; workerFactory?: WorkerFactory }) {
  const { t } = useTranslation();
  const texts = useSheetTexts();
  const storedShortKeys = useShortTriggerKeys();
  const [config, setConfig] = useState<SheetConfig>(() => defaultSheetConfig(storedShortKeys));
  const [themes, setThemes] = useState<PreviewTheme[]>(() => [
    defaultTheme(t('preview.defaultTheme')),
    ...loadThemes(),
  ]);
  const [selectedTheme, setSelectedTheme] = useState<number | null>(0);
  const [newThemeName, setNewThemeName] = useState('');
  const [open, setOpen] = useState(false);
  const [isGeneratingPDF, setGenerating] = useState(false);
  const [unprintable, setUnprintable] = useState<string[]>([]);
  // How the last download ended, shown above the preview.
  const [saved, setSaved] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => {
    if (open) setSaved(null);
  }, [open]);
  const producing = useRef(false);
  const openRef = useRef(open);
  useEffect(() => {
    openRef.current = open;
  }, [open]);
  const previewRef = useRef<HTMLDivElement>(null);
  const { generatePDF, terminateWorker } = usePdfWorker(workerFactory);

  // The short-key setting is shared with the hotkey buttons through its key only.
  useEffect(() => {
    setConfig((c) => (c.useShortTriggerKeys === storedShortKeys ? c : { ...c, useShortTriggerKeys: storedShortKeys }));
  }, [storedShortKeys]);

  const everOpened = useRef(false);
  useEffect(() => {
    if (open) everOpened.current = true;
    if (open || !everOpened.current) return;
    const timer = setTimeout(() => {
      console.log('Dialog closed - terminating PDF worker to free memory');
      terminateWorker();
    }, WORKER_GRACE_MS);
    return () => clearTimeout(timer);
  }, [open, terminateWorker]);

  const set = useCallback(<K extends keyof SheetConfig>(key: K, value: SheetConfig[K]) => {
    if (key === 'useShortTriggerKeys') write(KEYS.shortTriggerKeys, value ? 'true' : 'false');
    setConfig((c) => ({ ...c, [key]: value }));
  }, []);

  const current = () => {
    const model = useModelInfoStore.getState().currentModel;
    return { model, groups: groupHotkeys(model, getModelHotkeys(model), config.groupingMode, texts) };
  };

  const generatePdf = async () => {
    if (producing.current) return;
    producing.current = true;
    setGenerating(true);
    console.log('Starting PDF generation with Web Worker (with memory cleanup)...');
    try {
      const iconDataUrl = config.showModelIcon ? await captureModelIcon(previewRef.current) : undefined;
      const { model, groups } = current();
      const request: PdfRequest = {
        currentModel: model,
        groupedHotkeys: [...groups],
        config,
        fontSizeOptions,
        translations: { noModelLoaded: texts.noModelLoaded, artist: texts.artist, rigger: texts.rigger },
        ...(iconDataUrl ? { iconDataUrl } : {}),
      };
      const { pdfBlob, filename, missingCharacters = [] } = await generatePDF(request);
      setUnprintable(missingCharacters);
      await saveDownload(filename, () => downloadBlob(filename, pdfBlob));
      console.log('PDF generated successfully with Web Worker (memory will be cleaned up):', filename);
    } catch (error) {
      console.error('Failed to generate PDF with Web Worker:', error);
    } finally {
      producing.current = false;
      setGenerating(false);
      // Closed while the icon was captured, the dialog's grace ended before
      // this request made a worker: that worker goes with the dialog too.
      if (!openRef.current) terminateWorker();
    }
  };

  // Says in the dialog where the file went, or why it could not be saved
  // (and fails with that reason, for the export's own log).
  const saveDownload = async (filename: string, start: () => Promise<string | undefined>) => {
    setSaved(null);
    try {
      const path = await start();
      setSaved({ ok: true, text: t('preview.saved', { path: path ?? filename }) });
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      setSaved({ ok: false, text: t('preview.saveFailed', { file: filename, reason }) });
      throw error;
    }
  };

  const generateCsv = async () => {
    try {
      const { model, groups } = current();
      const filename = sheetFileName(model, 'csv');
      const text = `\uFEFF${csvText(model, groups, config, texts)}`;
      await saveDownload(filename, () => downloadText(filename, text, 'text/csv;charset=utf-8;'));
      console.log('CSV generated successfully:', filename);
    } catch (error) {
      console.error('Failed to generate CSV:', error);
    }
  };

  const generateMarkdown = async () => {
    try {
      const { model, groups } = current();
      const filename = sheetFileName(model, 'md');
      const text = markdownText(model, groups, config, texts);
      await saveDownload(filename, () => downloadText(filename, text, 'text/markdown'));
      console.log('Markdown generated successfully:', filename);
    } catch (error) {
      console.error('Failed to generate markdown:', error);
    }
  };

  const loadTheme = (index: number) => {
    const theme = themes[index];
    if (!theme) return;
    setConfig((c) => ({
      ...c,
      backgroundColor: theme.backgroundColor,
      primaryColor: theme.primaryColor,
      secondaryColor: theme.secondaryColor,
      triggerColor: theme.triggerColor || '#6b7280',
    }));
    setSelectedTheme(index);
  };

  const saveCurrentTheme = () => {
    const name = newThemeName.trim();
    if (!name) return;
    const next = [
      ...themes,
      {
        name,
        backgroundColor: config.backgroundColor,
        primaryColor: config.primaryColor,
        secondaryColor: config.secondaryColor,
        triggerColor: config.triggerColor,
        isDefault: false,
      },
    ];
    setThemes(next);
    storeThemes(next);
    setNewThemeName('');
  };

  const deleteTheme = () => {
    if (selectedTheme === null || themes[selectedTheme]?.isDefault !== false) return;
    const next = themes.filter((_, i) => i !== selectedTheme);
    setThemes(next);
    storeThemes(next);
    setSelectedTheme(null);
  };

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogTrigger asChild>{trigger}</DialogTrigger>
      <DialogContent size="large" flush className="hotkey-print-dialog">
        <DialogTitle className="sr-only">{t('preview.title')}</DialogTitle>
        <DialogDescription className="sr-only">{t('modelInfo.preview')}</DialogDescription>
        <div className="hotkey-print-layout">
          <div className="hotkey-print-preview-pane">
            {saved && (
              <div
                className={`notice ${saved.ok ? 'notice-success' : 'notice-error'} sheet-download-result`}
                role={saved.ok ? 'status' : 'alert'}
                style={{ overflowWrap: 'anywhere' }}
              >
                <p>{saved.text}</p>
              </div>
            )}
            {unprintable.length > 0 && (
              <div className="notice notice-error sheet-unprintable" role="status">
                <p>{t('preview.unprintableCharacters', { characters: unprintable.join(' ') })}</p>
              </div>
            )}
            <HotkeySheetPreview
              ref={previewRef}
              config={config}
              texts={texts}
              isGeneratingPDF={isGeneratingPDF}
              generatePDF={() => void generatePdf()}
              generateCsv={() => void generateCsv()}
              generateMarkdown={() => void generateMarkdown()}
            />
          </div>
          <div className="hotkey-print-settings-pane">
            <HotkeySheetSettings
              config={config}
              set={set}
              themes={themes}
              selectedTheme={selectedTheme}
              newThemeName={newThemeName}
              setNewThemeName={setNewThemeName}
              saveCurrentTheme={saveCurrentTheme}
              loadTheme={loadTheme}
              deleteTheme={deleteTheme}
            />
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
