// Text formatters whose output the pages show as it is.

const UNITS = ["B", "KB", "MB", "GB"];

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  let v = n;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  // The decimal is chosen before rounding: 99.95 KB prints "100.0 KB".
  const text = u === 0 || v >= 100 ? Math.round(v).toString() : v.toFixed(1);
  return `${text} ${UNITS[u]}`;
}

export function formatSpeed(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B/s";
  return `${formatBytes(n)}/s`;
}

export function formatEta(s: number): string {
  if (s <= 0) return "即将完成";
  if (s < 60) return `${s} 秒`;
  const m = Math.floor(s / 60);
  if (m < 60) {
    const r = s % 60;
    return r === 0 ? `${m} 分` : `${m} 分 ${r} 秒`;
  }
  return `约 ${Math.floor(m / 60)} 小时`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
const ymd = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

export function formatLastPlayed(t: number | null | undefined, now: number = Date.now()): string {
  if (!t) return "还没启动过";
  const d = now - t;
  if (d < 60_000) return "刚刚";
  const n = Math.floor(d / 60_000);
  if (n < 60) return `${n} 分钟前`;
  const h = Math.floor(n / 60);
  if (h < 24) return `${h} 小时前`;
  const days = Math.floor(h / 24);
  if (days < 30) return `${days} 天前`;
  return new Date(t).toLocaleDateString();
}

export function formatCount(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0";
  if (n >= 100_000_000) return `${(n / 1e8).toFixed(1)} 亿`;
  if (n >= 10_000) return `${(n / 1e4).toFixed(1)} 万`;
  return Math.round(n).toString();
}

function readDate(text: string): Date | null {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function formatDateTime(text: string | null | undefined): string {
  if (!text) return "";
  const d = readDate(text);
  if (!d) return text.slice(0, 10);
  return `${ymd(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function formatDate(text: string | null | undefined): string {
  if (!text) return "";
  const d = readDate(text);
  if (!d) return text.slice(0, 10);
  return ymd(d);
}

/** Megabytes as gigabytes, one decimal unless a whole number of GB. */
export function formatGb(mb: number): string {
  return `${mb % 1024 === 0 ? String(mb / 1024) : (mb / 1024).toFixed(1)} GB`;
}

export function isJavaTaskKey(text: string | null | undefined): boolean {
  return typeof text === "string" && text.startsWith("java:");
}
