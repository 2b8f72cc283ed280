// Wire shapes the interface reads. Members are read by name; the shell may
// re-order them.

export type Severity = "info" | "attention" | "error";

export interface UserMessageView {
  title: string;
  detail: string;
  severity: Severity;
  suggestedAction?: string;
}

export type DesktopCallOutcome<R = unknown> =
  | { outcome: "ok"; result: R }
  | { outcome: "product_error"; message: string; kind?: string; code?: string }
  | { outcome: "unknown_mutation_outcome" }
  | { outcome: "retryable_interrupted" }
  | { outcome: "transport_unavailable"; message: string };

export type Envelope<R = unknown> = DesktopCallOutcome<R>;

export interface ManagedRootView {
  id: string;
  displayPath: string;
  status: "available" | "unavailable";
}

export interface ManagedRootListView {
  roots: ManagedRootView[];
}

export interface RemoveManagedRootResultView {
  managedRootId: string;
  status: "succeeded" | "rejected";
  message: UserMessageView | null;
}

export interface ManagedRootUnavailableResultView {
  outcome: "managed_root_unavailable";
  message: UserMessageView;
}

export interface AnalyzedItemView {
  fileId: string;
  filename: string;
  sourceDisplayPath: string;
  policyDecisionId: string;
}

export interface AnalysisResultView {
  outcome: "ok";
  scanId: string;
  items: AnalyzedItemView[];
  filesDiscovered: number;
  protectedTreesMessage: UserMessageView | null;
}

export type AnalysisAnswer = AnalysisResultView | ManagedRootUnavailableResultView;

export type PlanStatus =
  | "ready"
  | "review_required"
  | "skipped"
  | "blocked"
  | "conflict"
  | "invalid"
  | "no_action"
  | "protected";

export interface PlanItemView {
  actionId: string;
  filename: string;
  sourceDisplayPath: string;
  destinationDisplayPath: string | null;
  status: PlanStatus;
  title: string;
  detail: string;
  severity?: Severity;
  selectable: boolean;
  needsReviewAction: boolean;
}

export interface PlanAttentionView {
  variant: string;
  categoryLabel: string;
  destinationLabel: string;
  destinationCategory: string;
  message: UserMessageView;
  affectedFilenames: string[];
  affectedActionIds: string[];
}

export interface PlanSummaryView {
  filesTotal: number;
  ready: number;
  reviewRequired: number;
  conflicts: number;
  invalid: number;
  blocked: number;
}

export interface PlanView {
  outcome: "ok";
  id: string;
  managedRootId: string | null;
  rootDisplayPath: string | null;
  items: PlanItemView[];
  attentions: PlanAttentionView[];
  summary: PlanSummaryView;
}

export type PlanAnswer = PlanView | ManagedRootUnavailableResultView;

export interface DestinationSetupItemResultView {
  destinationCategory: string;
  categoryLabel: string;
  destinationLabel?: string;
  status?: string;
  message: UserMessageView;
}

export interface DestinationSetupResultView {
  outcome: "ok";
  setupId?: string;
  managedRootId?: string;
  items: DestinationSetupItemResultView[];
  summaryMessage: UserMessageView;
}

export type DestinationSetupAnswer = DestinationSetupResultView | ManagedRootUnavailableResultView;

export interface BatchApplyItemResultView {
  policyDecisionId: string;
  filename: string | null;
  message: UserMessageView;
}

export interface BatchApplyResultView {
  outcome: "ok";
  batchId: string;
  managedRootId: string | null;
  items: BatchApplyItemResultView[];
  summary: { applied: number; selected: number };
  summaryMessage: UserMessageView;
}

export type BatchApplyAnswer = BatchApplyResultView | ManagedRootUnavailableResultView;

export interface ReviewActionResultView {
  policyDecisionId: string;
  status: "succeeded" | "rejected";
  message: UserMessageView | null;
}

export interface BatchHistoryItemView {
  policyDecisionId: string;
  transactionId: string | null;
  filename: string | null;
  categoryLabel: string | null;
  undoAvailable: boolean;
  alreadyUndone: boolean;
  message: UserMessageView;
  sourceDisplayPath: string | null;
  destinationDisplayPath: string | null;
}

export interface BatchHistoryEntryView {
  rowType: "entry";
  outcome: "found";
  batchId: string;
  managedRootId: string | null;
  startedAt: string;
  items: BatchHistoryItemView[] | null;
  summaryMessage: UserMessageView;
  recoveryMessage: UserMessageView | null;
}

export interface UnavailableBatchHistoryRowView {
  rowType: "unavailable";
  batchId: string;
  message: UserMessageView;
}

export interface RecentHistoryView {
  rows: (BatchHistoryEntryView | UnavailableBatchHistoryRowView)[];
}

export interface HistoryLookupFailureView {
  outcome: "unavailable";
  message: UserMessageView;
}

export type BatchDetailAnswer = BatchHistoryEntryView | HistoryLookupFailureView;

export interface UndoResultView {
  transactionId: string;
  status: "succeeded" | "rejected" | "failed";
  message: UserMessageView | null;
}

export interface UndoBatchResultView {
  outcome: "ok";
  batchId: string;
  summaryMessage: UserMessageView;
}

export type UndoBatchAnswer = UndoBatchResultView | HistoryLookupFailureView;

export interface AnalysisProgressPayload {
  requestId?: string;
  managedRootId: string | null;
  filesDiscovered: number | null;
  filesProcessed: number | null;
}

/**
 * The agent commands the interface sends: for each, its params and the result
 * an "ok" envelope carries. Answers the interface never reads stay `unknown`.
 */
export interface AgentCommands {
  "managed_roots.add": { params: { path: string }; result: ManagedRootView };
  "managed_roots.remove": { params: { managedRootId: string }; result: RemoveManagedRootResultView };
  "managed_roots.list": { params: Record<string, never>; result: ManagedRootListView };
  "analysis.run": { params: { managedRootId: string }; result: AnalysisAnswer };
  "analysis.reanalyze_file": { params: { fileId: string }; result: unknown };
  "plan.create": { params: { policyDecisionIds: string[] }; result: PlanAnswer };
  "review.approve": { params: { policyDecisionId: string; note?: string }; result: ReviewActionResultView };
  "review.skip": { params: { policyDecisionId: string; note?: string }; result: ReviewActionResultView };
  "apply.item": { params: { policyDecisionId: string }; result: unknown };
  "apply.items": { params: { policyDecisionIds: string[] }; result: BatchApplyAnswer };
  "history.get_batch": { params: { batchId: string; includeItems: boolean }; result: BatchDetailAnswer };
  "history.list_recent": { params: { limit: number }; result: RecentHistoryView };
  "recovery.undo_transaction": { params: { transactionId: string }; result: UndoResultView };
  "recovery.undo_batch": { params: { batchId: string }; result: UndoBatchAnswer };
  "recovery.restore_capture": { params: { captureId: string }; result: unknown };
  "destination_setup.prepare": {
    params: { managedRootId: string; destinationCategories: string[] };
    result: DestinationSetupAnswer;
  };
}

export type AgentCommand = keyof AgentCommands;
export type ParamsOf<C extends AgentCommand> = AgentCommands[C]["params"];
/** The envelope a command answers with. */
export type AnswerOf<C extends AgentCommand> = Envelope<AgentCommands[C]["result"]>;
