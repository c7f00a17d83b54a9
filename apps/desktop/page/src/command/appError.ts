export type ErrorCode =
  | "network"
  | "notFound"
  | "io"
  | "parse"
  | "unsupported"
  | "validation"
  | "canceled"
  | "unknown";

export interface AppError {
  code: ErrorCode | string;
  title: string;
  message: string;
  hint?: string;
  retryable: boolean;
}

export function isAppError(value: unknown): value is AppError {
  return value !== null && typeof value === "object" && typeof (value as { title?: unknown }).title === "string";
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** Turns any rejection into an AppError; bridge texts and exceptions count as retryable. */
export function toAppError(value: unknown, fallbackTitle: string): AppError {
  if (isAppError(value)) return value;
  return { code: "unknown", title: fallbackTitle, message: textOf(value), retryable: true };
}

/** "<title>：<message>", the form used by helper lines and error toasts. */
export function errorLine(e: AppError): string {
  return `${e.title}：${e.message}`;
}
