import {
  classifyApplyOutcome,
  classifyDestinationSetupOutcome,
  classifyUndoBatchOutcome,
  classifyUndoOutcome,
  type UndoCallRecord,
} from "../api/outcomeMessages";
import type { BatchApplyAnswer, DestinationSetupAnswer, Envelope, UndoBatchAnswer } from "../api/types";

export const SETTLED_NOTICES_PER_KIND = 5;

export interface NoticeEntry<O> {
  id: string;
  correlationId: string;
  outcome: O;
  receivedAt: number;
}

export type ApplyNoticeEntry = NoticeEntry<Envelope<BatchApplyAnswer>>;
export type SetupNoticeEntry = NoticeEntry<Envelope<DestinationSetupAnswer>>;
export type UndoNoticeEntry = NoticeEntry<UndoCallRecord>;
/** A whole-batch undo that answered after its screen was left. */
export type UndoBatchNoticeEntry = NoticeEntry<Envelope<UndoBatchAnswer>>;

/** Keeps at most five settled notices; notices of unknown outcome are never evicted. */
export function pushNotice<O>(
  list: readonly NoticeEntry<O>[],
  entry: NoticeEntry<O>,
  isSettled: (entry: NoticeEntry<O>) => boolean,
): NoticeEntry<O>[] {
  if (!isSettled(entry)) return [...list, entry];
  const settledCount = list.filter(isSettled).length;
  if (settledCount < SETTLED_NOTICES_PER_KIND) return [...list, entry];
  const oldest = list.findIndex(isSettled);
  return [...list.slice(0, oldest), ...list.slice(oldest + 1), entry];
}

export function dismissNotice<O>(list: readonly NoticeEntry<O>[], id: string): NoticeEntry<O>[] {
  return list.filter((entry) => entry.id !== id);
}

export const isApplySettled = (entry: ApplyNoticeEntry) => classifyApplyOutcome(entry.outcome).kind !== "unknown";
export const isSetupSettled = (entry: SetupNoticeEntry) =>
  classifyDestinationSetupOutcome(entry.outcome).kind !== "unknown";
export const isUndoSettled = (entry: UndoNoticeEntry) => classifyUndoOutcome(entry.outcome).kind !== "unknown";
export const isUndoBatchSettled = (entry: UndoBatchNoticeEntry) =>
  classifyUndoBatchOutcome(entry.outcome).kind !== "unknown";

function randomId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export function makeNotice<O>(correlationId: string, outcome: O, now: number = Date.now()): NoticeEntry<O> {
  return { id: randomId(), correlationId, outcome, receivedAt: now };
}
