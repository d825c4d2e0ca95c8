import { useEffect, useRef, type PointerEvent } from 'react';
import { hsvToRgb, type Hsv } from './colorConvert';

export interface ColorWheelProps {
  value: Hsv;
  size?: number;
  onPick(hsv: Hsv): void;
  label: string;
}

function drawWheel(canvas: HTMLCanvasElement, size: number): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const ratio = window.devicePixelRatio || 1;
  const px = Math.round(size * ratio);
  canvas.width = px;
  canvas.height = px;
  const image = ctx.createImageData(px, px);
  const r = px / 2;
  for (let y = 0; y < px; y++) {
    for (let x = 0; x < px; x++) {
      const dx = x + 0.5 - r;
      const dy = y + 0.5 - r;
      const dist = Math.hypot(dx, dy);
      const i = (y * px + x) * 4;
      if (dist > r) {
        image.data[i + 3] = 0;
        continue;
      }
      const hue = ((Math.atan2(-dy, dx) * 180) / Math.PI + 360) % 360;
      const rgb = hsvToRgb({ h: hue, s: Math.min(1, dist / r), v: 1 });
      image.data[i] = rgb.r;
      image.data[i + 1] = rgb.g;
      image.data[i + 2] = rgb.b;
      // Soften the rim by a pixel so the disc does not look jagged.
      image.data[i + 3] = Math.round(255 * Math.min(1, r - dist + 0.5));
    }
  }
  ctx.putImageData(image, 0, 0);
}

/** A hue and saturation disc: hue by angle (red to the right), saturation by distance. */
export function ColorWheel({ value, size = 200, onPick, label }: ColorWheelProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const dragging = useRef(false);

  useEffect(() => {
    if (canvasRef.current) drawWheel(canvasRef.current, size);
  }, [size]);

  const pick = (event: PointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const r = rect.width / 2;
    const dx = event.clientX - rect.left - r;
    const dy = event.clientY - rect.top - r;
    const h = ((Math.atan2(-dy, dx) * 180) / Math.PI + 360) % 360;
    const s = Math.min(1, Math.hypot(dx, dy) / r);
    onPick({ h, s, v: 1 });
  };

  const angle = (value.h * Math.PI) / 180;
  const markerX = size / 2 + Math.cos(angle) * value.s * (size / 2);
  const markerY = size / 2 - Math.sin(angle) * value.s * (size / 2);
  const { r, g, b } = hsvToRgb(value);

  return (
    <div
      className="color-wheel"
      style={{ width: size, height: size }}
      role="slider"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={360}
      aria-valuenow={Math.round(value.h)}
      tabIndex={0}
      onPointerDown={(e) => {
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        pick(e);
      }}
      onPointerMove={(e) => {
        if (dragging.current) pick(e);
      }}
      onPointerUp={(e) => {
        dragging.current = false;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onKeyDown={(e) => {
        const step = e.shiftKey ? 10 : 2;
        if (e.key === 'ArrowLeft') onPick({ ...value, h: (value.h + 360 - step) % 360 });
        else if (e.key === 'ArrowRight') onPick({ ...value, h: (value.h + step) % 360 });
        else if (e.key === 'ArrowUp') onPick({ ...value, s: Math.min(1, value.s + step / 100) });
        else if (e.key === 'ArrowDown') onPick({ ...value, s: Math.max(0, value.s - step / 100) });
        else return;
        e.preventDefault();
      }}
    >
      <canvas ref={canvasRef} className="color-wheel-canvas" style={{ width: size, height: size }} />
      <span
        className="color-wheel-marker"
        style={{ left: markerX, top: markerY, background: `rgb(${r} ${g} ${b})` }}
        aria-hidden
      />
    </div>
  );
}
