// A scripted stand-in for the shell's message handler: each command answers from a script, every
// call is recorded, and events are pushed through the same global the shell uses.
import { dispatchEvent, setBridgeTransport } from "../bridge/bridge";

export type Answer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class CommandFailure {
  constructor(readonly payload: unknown) {}
}

/** Makes a scripted command fail with this payload (an AppError object or a plain text). */
export function fail(payload: unknown): CommandFailure {
  return new CommandFailure(payload);
}

export function appError(code: string, title: string, message: string, retryable = false, hint?: string) {
  return { code, title, message, retryable, ...(hint ? { hint } : {}) };
}

export interface Deferred {
  resolve(value: unknown): void;
  reject(payload: unknown): void;
}

export class MockBridge {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private script = new Map<string, Answer>();

  constructor(script: Record<string, Answer | unknown> = {}) {
    for (const [cmd, answer] of Object.entries(script)) this.on(cmd, answer);
    setBridgeTransport({ post: (m) => this.post(m) });
  }

  /** Scripts a command; a non-function answer is returned as it is. */
  on(cmd: string, answer: Answer | unknown): this {
    this.script.set(cmd, typeof answer === "function" ? (answer as Answer) : () => answer);
    return this;
  }

  /** Scripts a command whose answer the test releases later. */
  hold(cmd: string): Deferred[] {
    const pending: Deferred[] = [];
    this.on(
      cmd,
      () =>
        new Promise((resolve, reject) => {
          pending.push({ resolve, reject: (p) => reject(new CommandFailure(p)) });
        }),
    );
    return pending;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  emit(event: string, payload: unknown): void {
    dispatchEvent(event, payload);
  }

  private async post(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    const answer = this.script.get(cmd);
    if (!answer) {
      // What the native side answers for a command it has not built yet.
      return JSON.stringify({
        error: appError("unsupported", "功能尚未实现", `命令 ${cmd} 还没有实现`),
      });
    }
    try {
      const result = await answer(args);
      if (result instanceof CommandFailure) return JSON.stringify({ error: result.payload });
      return JSON.stringify({ ok: result === undefined ? null : result });
    } catch (e) {
      if (e instanceof CommandFailure) return JSON.stringify({ error: e.payload });
      throw e;
    }
  }

  dispose(): void {
    setBridgeTransport(null);
  }
}
