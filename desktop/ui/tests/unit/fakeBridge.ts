import { setBridgeTransport, type BridgeTransport, type EventHandler } from "../../src/platform/bridge";
import type { Envelope } from "../../src/api/types";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown | Promise<unknown>);

/**
 * A scripted shell: answers per agent command (for desktop_call) or per
 * framework command, records every call, and emits events on demand.
 */
export class FakeBridge implements BridgeTransport {
  readonly calls: RecordedCall[] = [];
  private readonly commandAnswers = new Map<string, Answer[]>();
  private readonly frameworkAnswers = new Map<string, Answer[]>();
  private readonly handlers = new Map<string, Set<EventHandler>>();

  /** Queue answers for an agent command; the last one repeats. */
  on(command: string, ...answers: Answer[]): this {
    this.commandAnswers.set(command, answers);
    return this;
  }

  onFramework(cmd: string, ...answers: Answer[]): this {
    this.frameworkAnswers.set(cmd, answers);
    return this;
  }

  agentCalls(command?: string): { command: string; params: Record<string, unknown> }[] {
    return this.calls
      .filter((c) => c.cmd === "desktop_call")
      .map((c) => c.args as { command: string; params: Record<string, unknown> })
      .filter((c) => command === undefined || c.command === command);
  }

  async invoke(cmd: string, args: object): Promise<unknown> {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    const table = cmd === "desktop_call" ? this.commandAnswers : this.frameworkAnswers;
    const key = cmd === "desktop_call" ? String(a.command) : cmd;
    const queue = table.get(key);
    if (!queue || queue.length === 0) throw new Error(`fake bridge: no answer for ${key}`);
    const next = queue.length > 1 ? queue.shift() : queue[0];
    const params = cmd === "desktop_call" ? (a.params as Record<string, unknown>) : a;
    return typeof next === "function" ? await (next as (p: Record<string, unknown>) => unknown)(params) : next;
  }

  async listen(event: string, handler: EventHandler): Promise<() => void> {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set?.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  setBridgeTransport(bridge);
  return bridge;
}

export function ok<R>(result: R): Envelope<R> {
  return { outcome: "ok", result };
}

/** A promise whose settlement the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
