// Rasterises the preview's round model icon for the PDF. The icon is an
// asset-protocol image: the canvas can be exported only when the copy is
// loaded with crossOrigin and the renderer is told to use CORS.
const CONTAINER_PX = 200;
const ICON_PX = 180;
const SETTLE_MS = 100;

export type CanvasRenderer = (
  element: HTMLElement,
  options: Record<string, unknown>,
) => Promise<{ toDataURL(type: string, quality: number): string }>;

const loadRenderer: () => Promise<CanvasRenderer> = async () => (await import('html2canvas')).default as CanvasRenderer;

function loaded(image: HTMLImageElement): Promise<boolean> {
  if (image.complete && image.naturalWidth > 0) return Promise.resolve(true);
  return new Promise((resolve) => {
    image.addEventListener('load', () => resolve(true), { once: true });
    image.addEventListener('error', () => resolve(false), { once: true });
  });
}

/** The icon as a PNG data URL, or undefined when there is none to capture. */
export async function captureModelIcon(
  root: HTMLElement | null,
  render: () => Promise<CanvasRenderer> = loadRenderer,
): Promise<string | undefined> {
  const icon = [...(root?.querySelectorAll('img') ?? [])].find((img) => img.alt.includes('icon'));
  if (!icon || !icon.complete || icon.naturalWidth === 0) return undefined;
  const container = document.createElement('div');
  Object.assign(container.style, {
    position: 'absolute',
    left: '-9999px',
    top: '-9999px',
    width: `${CONTAINER_PX}px`,
    height: `${CONTAINER_PX}px`,
    background: 'transparent',
    // Plain colours: the page's own are oklch(), which the renderer cannot read.
    color: '#000000',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
  });
  const copy = document.createElement('img');
  copy.crossOrigin = 'anonymous';
  copy.alt = icon.alt;
  Object.assign(copy.style, {
    width: `${ICON_PX}px`,
    height: `${ICON_PX}px`,
    objectFit: 'cover',
    borderRadius: '50%',
    border: 'none',
    color: '#000000',
  });
  copy.src = icon.currentSrc || icon.src;
  container.appendChild(copy);
  document.body.appendChild(container);
  try {
    if (await loaded(copy)) await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const renderer = await render();
    const canvas = await renderer(container, {
      scale: 2,
      useCORS: true,
      allowTaint: false,
      backgroundColor: null,
      logging: false,
      width: CONTAINER_PX,
      height: CONTAINER_PX,
    });
    return canvas.toDataURL('image/png', 1);
  } catch (error) {
    console.error('Failed to capture icon:', error);
    return undefined;
  } finally {
    container.remove();
  }
}
