import type { LaunchLog } from "../../providers/launch";

const ERROR_WORDS = ["ERROR", "Exception", "FATAL", "Caused by"];

/** Every stderr line counts; a stdout line only with one of the words, case-sensitive. */
export function isErrorLogLine(line: LaunchLog): boolean {
  if (line.stream === "stderr") return true;
  return ERROR_WORDS.some((w) => line.text.includes(w));
}

/** Following stays on while the view is within 48 px of its end. */
export function isNearEnd(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight < 48;
}
