export const VERSION_ICON_SIZE = 128;

export interface IconPlacement {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Fits an image into the square icon, enlarging small ones too, centred. */
export function iconPlacement(width: number, height: number, size = VERSION_ICON_SIZE): IconPlacement {
  const scale = Math.min(size / width, size / height);
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  return { x: (size - w) / 2, y: (size - h) / 2, width: w, height: h };
}

/** The picked image as a 128 × 128 PNG data URL, transparent round a centred picture. */
export async function makeVersionIconDataUrl(file: Blob): Promise<string> {
  const image = await createImageBitmap(file);
  try {
    const canvas = document.createElement("canvas");
    canvas.width = VERSION_ICON_SIZE;
    canvas.height = VERSION_ICON_SIZE;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("拿不到画布");
    const p = iconPlacement(image.width, image.height);
    ctx.clearRect(0, 0, VERSION_ICON_SIZE, VERSION_ICON_SIZE);
    ctx.drawImage(image, p.x, p.y, p.width, p.height);
    return canvas.toDataURL("image/png");
  } finally {
    image.close();
  }
}
