import { FRAMEWORK_COMMANDS, invoke } from "../platform/bridge";
import type { AgentCommand, AnswerOf, ParamsOf } from "./types";

/**
 * Sends one agent command through the shell. Resolves with the envelope as the
 * shell sent it; rejects only when the framework refuses the call itself.
 * The envelope is taken on trust as the command's answer type: this is the
 * one place the interface's typed view meets the wire.
 */
export async function desktopCall<C extends AgentCommand>(
  command: C,
  params: Record<string, unknown>,
): Promise<AnswerOf<C>> {
  let value = await invoke(FRAMEWORK_COMMANDS.desktopCall, { command, params });
  // The envelope may arrive as its JSON text; read it either way.
  if (typeof value === "string") value = JSON.parse(value);
  return value as AnswerOf<C>;
}

/** Members whose value is absent are left out of params. */
function compact(params: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/** A command's params and answer both come from the command table. */
function call<C extends AgentCommand>(command: C, params: ParamsOf<C>): Promise<AnswerOf<C>> {
  return desktopCall(command, compact(params));
}

export const desktopApi = {
  managedRoots: {
    add: (path: string) => call("managed_roots.add", { path }),
    remove: (managedRootId: string) => call("managed_roots.remove", { managedRootId }),
    list: () => call("managed_roots.list", {}),
  },
  analysis: {
    run: (managedRootId: string) => call("analysis.run", { managedRootId }),
    reanalyzeFile: (fileId: string) => call("analysis.reanalyze_file", { fileId }),
  },
  plan: {
    create: (policyDecisionIds: readonly string[]) => call("plan.create", { policyDecisionIds: [...policyDecisionIds] }),
  },
  review: {
    approve: (policyDecisionId: string, note?: string) => call("review.approve", { policyDecisionId, note }),
    skip: (policyDecisionId: string, note?: string) => call("review.skip", { policyDecisionId, note }),
  },
  apply: {
    item: (policyDecisionId: string) => call("apply.item", { policyDecisionId }),
    items: (policyDecisionIds: readonly string[]) => call("apply.items", { policyDecisionIds: [...policyDecisionIds] }),
  },
  history: {
    getBatch: (batchId: string, includeItems = false) => call("history.get_batch", { batchId, includeItems }),
    listRecent: (limit = 20) => call("history.list_recent", { limit }),
  },
  recovery: {
    undoTransaction: (transactionId: string) => call("recovery.undo_transaction", { transactionId }),
    undoBatch: (batchId: string) => call("recovery.undo_batch", { batchId }),
    restoreCapture: (captureId: string) => call("recovery.restore_capture", { captureId }),
  },
  destinationSetup: {
    prepare: (managedRootId: string, destinationCategories: readonly string[]) =>
      call("destination_setup.prepare", { managedRootId, destinationCategories: [...destinationCategories] }),
  },
  /** Native folder picker; the chosen path, or undefined when cancelled or not one path. */
  async pickFolder(): Promise<string | undefined> {
    const answer = await invoke(FRAMEWORK_COMMANDS.dialogOpen, {
      options: { directory: true, multiple: false },
    });
    return typeof answer === "string" && answer.length > 0 ? answer : undefined;
  },
};
