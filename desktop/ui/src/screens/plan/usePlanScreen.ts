import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useQueryClient } from "@tanstack/react-query";
import {
  queryKeys,
  useAnalysis,
  useApplyItems,
  usePlan,
  usePrepareDestinations,
  useQueryInvalidated,
  useReviewActions,
} from "../../api/hooks";
import { classifyApplyOutcome, outcomeMessage, type ClassifiedOutcome, type OutcomeText } from "../../api/outcomeMessages";
import type {
  AnalysisAnswer,
  BatchApplyAnswer,
  BatchApplyResultView,
  DestinationSetupAnswer,
  DestinationSetupItemResultView,
  Envelope,
  PlanAnswer,
  PlanAttentionView,
  PlanItemView,
  PlanSummaryView,
  PlanView,
  ReviewActionResultView,
  UserMessageView,
} from "../../api/types";
import { useRevealOnArrival } from "../../components/reveal";
import { useAnalysisProgress, type ProgressEntry } from "../../progress/analysisProgressStore";
import { groupPlanItems, toggleSelected, type PlanGroups } from "./planModel";

export interface PlanScreenProps {
  managedRootId: string;
  onApplyCompleted: (managedRootId: string, envelope: Envelope<BatchApplyAnswer>) => void;
  onApplyPendingChange: (pending: boolean) => void;
  onDestinationSetupCompleted: (managedRootId: string, envelope: Envelope<DestinationSetupAnswer>) => void;
  onChooseAnotherFolder: () => void;
  onViewHistory: () => void;
}

/** Everything the plan page shows and every action it offers. */
export interface PlanPage {
  protectedTreesMessage: UserMessageView | null;
  summary: PlanSummaryView;
  attentionTotal: number;
  /** The plan answered "ok" with a plan. */
  planOk: boolean;
  planLoading: boolean;
  planLoadMessage: { title: string; detail?: string } | undefined;
  stale: boolean;
  reanalysing: boolean;
  reanalyse: () => Promise<void>;

  attentions: readonly PlanAttentionView[];
  rootDisplayPath: string | null;
  setupResults: Record<string, DestinationSetupItemResultView>;
  preparing: boolean;
  isPreparing: (destinationCategory: string) => boolean;
  prepareCategories: (destinationCategories: string[]) => void;
  prepareAll: () => void;
  setupEnvelopeMessage: OutcomeText | undefined;
  setupUnavailable: UserMessageView | undefined;
  panelOpen: boolean;
  setPanelOpen: (open: boolean) => void;

  readyItems: readonly PlanItemView[];
  readyIds: readonly string[];
  reviewItems: readonly PlanItemView[];
  groups: PlanGroups;
  attentionCount: number;
  selected: readonly string[];
  selectedSet: ReadonlySet<string>;
  onToggle: (actionId: string) => void;
  selectAllReady: (checked: boolean) => void;
  onApprove: (actionId: string) => void;
  onSkip: (actionId: string) => void;
  approvePending: boolean;
  skipPending: boolean;
  reviewMessage: { title: string; detail: string } | undefined;

  applyOutcome: ClassifiedOutcome<BatchApplyResultView> | undefined;
  /** Text of an organise call whose outcome is unknown. */
  applyUnknownMessage: OutcomeText | undefined;
  applyMessageRef: RefObject<HTMLDivElement | null>;
  applyPending: boolean;
  /** Files the action bar counts: the batch under way, else the selection. */
  actionCount: number;
  showActionBar: boolean;
  organise: () => void;
}

/** What the plan screen shows, from the first analysis to the plan page. */
export type PlanScreenState =
  | { stage: "analysing"; progress: ProgressEntry | undefined }
  | { stage: "analysisFailed" }
  | { stage: "analysisRefused"; title: string; detail?: string }
  | { stage: "noNewFiles" }
  | { stage: "nothingToOrganise"; analysedCount: number }
  | { stage: "plan"; page: PlanPage };

const EMPTY: readonly string[] = [];

function decisionIdsOf(envelope: Envelope<AnalysisAnswer> | undefined): readonly string[] {
  if (envelope?.outcome !== "ok" || envelope.result?.outcome !== "ok") return EMPTY;
  return envelope.result.items.map((item) => item.policyDecisionId);
}

/**
 * The same array while its ids stay the same, so the plan query and the
 * review actions keep their key across re-analyses that find the same files.
 */
function useSameIds(ids: readonly string[]): readonly string[] {
  const key = JSON.stringify(ids);
  return useMemo(() => JSON.parse(key) as string[], [key]);
}

/** A review call that did not record the decision; never silent. */
function reviewFailure(envelope: Envelope<ReviewActionResultView> | undefined): { title: string; detail: string } | undefined {
  if (!envelope) return undefined;
  if (envelope.outcome === "ok") {
    const view = envelope.result;
    return view?.status === "rejected" && view.message ? { title: view.message.title, detail: view.message.detail } : undefined;
  }
  return outcomeMessage(envelope, "review");
}

/** A plan that could not be had: never a silent fallback summary. */
function planLoadProblem(
  failed: boolean,
  envelope: Envelope<PlanAnswer> | undefined,
): { title: string; detail?: string } | undefined {
  if (failed) return { title: "No se pudo completar la acción." };
  if (!envelope) return undefined;
  if (envelope.outcome !== "ok") return outcomeMessage(envelope, "managed_root");
  if (envelope.result?.outcome === "managed_root_unavailable") return envelope.result.message;
  return undefined;
}

/**
 * The plan screen's state, queries and commands: analysis, plan, review,
 * destination setup and the organise batch, and what the screen derives from
 * them. The screen itself only lays the answer out.
 */
export function usePlanScreen({
  managedRootId,
  onApplyCompleted,
  onApplyPendingChange,
  onDestinationSetupCompleted,
}: PlanScreenProps): PlanScreenState {
  const client = useQueryClient();
  const analysis = useAnalysis(managedRootId);
  const progress = useAnalysisProgress(managedRootId);
  const analysisEnvelope = analysis.data;
  const decisionIds = useSameIds(decisionIdsOf(analysisEnvelope));

  const plan = usePlan(decisionIds);
  const { approve, skip } = useReviewActions(decisionIds);
  const analysisInvalid = useQueryInvalidated(queryKeys.analysis(managedRootId));
  const planInvalid = useQueryInvalidated(queryKeys.plan(decisionIds));

  const [selected, setSelected] = useState<string[]>([]);
  const [setupResults, setSetupResults] = useState<Record<string, DestinationSetupItemResultView>>({});
  const [preparingCategories, setPreparingCategories] = useState<string[]>([]);
  const [panelOpen, setPanelOpen] = useState(false);
  const [lastReview, setLastReview] = useState<"approve" | "skip" | null>(null);

  const apply = useApplyItems((envelope) => onApplyCompleted(managedRootId, envelope));
  const prepare = usePrepareDestinations(managedRootId, decisionIds, (envelope) => {
    setPreparingCategories([]);
    if (envelope.outcome === "ok" && envelope.result?.outcome === "ok") {
      const items = envelope.result.items;
      setSetupResults((current) => {
        const next = { ...current };
        for (const item of items) next[item.destinationCategory] = item;
        return next;
      });
    }
    onDestinationSetupCompleted(managedRootId, envelope);
  });

  // Report the batch's pending state; a left screen no longer has a batch on show.
  const pendingCallback = useRef(onApplyPendingChange);
  useEffect(() => {
    pendingCallback.current = onApplyPendingChange;
  });
  useEffect(() => {
    pendingCallback.current(apply.isPending);
  }, [apply.isPending]);
  useEffect(() => () => pendingCallback.current(false), []);

  const planEnvelope = plan.data;
  const planView: PlanView | undefined =
    planEnvelope?.outcome === "ok" && planEnvelope.result?.outcome === "ok" ? planEnvelope.result : undefined;
  const planOk = planView !== undefined;
  const items = useMemo(() => planView?.items ?? [], [planView]);
  const attentions = useMemo(() => planView?.attentions ?? [], [planView]);
  const rootDisplayPath = planView?.rootDisplayPath ?? null;
  const readyItems = useMemo(() => items.filter((item) => item.selectable), [items]);
  const readyIds = useMemo(() => readyItems.map((item) => item.actionId), [readyItems]);
  const reviewItems = useMemo(() => items.filter((item) => item.needsReviewAction), [items]);
  const groups = useMemo(() => groupPlanItems(items, attentions), [items, attentions]);

  const stale = (analysisInvalid && !analysis.isFetching) || (planInvalid && !plan.isFetching);
  const reanalysing = analysis.isFetching && analysis.data !== undefined;

  const onToggle = useCallback((id: string) => setSelected((current) => toggleSelected(current, id)), []);
  const approveMutate = approve.mutate;
  const skipMutate = skip.mutate;
  const onApprove = useCallback(
    (id: string) => {
      setLastReview("approve");
      approveMutate(id);
    },
    [approveMutate],
  );
  const onSkip = useCallback(
    (id: string) => {
      setLastReview("skip");
      skipMutate(id);
    },
    [skipMutate],
  );

  // A batch that ends without a result leaves its message below the file
  // list, possibly thousands of rows down: bring it into view and focus it.
  const applyOutcome = apply.data && !apply.isPending ? classifyApplyOutcome(apply.data) : undefined;
  const applyMessageRef = useRevealOnArrival<HTMLDivElement>(
    applyOutcome && applyOutcome.kind !== "result" ? apply.data : undefined,
  );
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  // States before the plan page.
  if (analysis.isPending) return { stage: "analysing", progress };
  if (analysis.isError) return { stage: "analysisFailed" };
  if (analysisEnvelope && analysisEnvelope.outcome !== "ok") {
    const text = outcomeMessage(analysisEnvelope, "managed_root");
    return { stage: "analysisRefused", title: text?.title ?? "", detail: text?.detail };
  }
  const analysisResult = analysisEnvelope?.outcome === "ok" ? analysisEnvelope.result : undefined;
  if (analysisResult?.outcome === "managed_root_unavailable") {
    return { stage: "analysisRefused", title: analysisResult.message.title, detail: analysisResult.message.detail };
  }
  if (analysisResult?.outcome === "ok" && analysisResult.items.length === 0) return { stage: "noNewFiles" };
  if (planOk && !stale && readyItems.length === 0 && attentions.length === 0 && reviewItems.length === 0) {
    return { stage: "nothingToOrganise", analysedCount: items.length };
  }

  const summary = planView?.summary ?? {
    filesTotal: decisionIds.length,
    ready: 0,
    reviewRequired: 0,
    conflicts: 0,
    invalid: 0,
    blocked: 0,
  };

  const reanalyse = async () => {
    setSetupResults({});
    setSelected([]);
    const result = await analysis.refetch();
    // Same decisions give the same plan key: a plan marked invalid by a
    // setup would otherwise stay on screen as it was.
    const ids = decisionIdsOf(result.data);
    if (ids.length > 0 && client.getQueryState(queryKeys.plan(ids))?.isInvalidated) {
      void client.refetchQueries({ queryKey: queryKeys.plan(ids), exact: true });
    }
  };

  const prepareCategories = (categories: string[]) => {
    setPreparingCategories(categories);
    prepare.mutate(categories);
  };
  const allCategories = attentions.map((attention) => attention.destinationCategory);

  const organise = () => {
    const ids = [...selected];
    setSelected([]);
    apply.mutate(ids);
  };

  const setupEnvelope = prepare.data && !prepare.isPending ? prepare.data : undefined;

  return {
    stage: "plan",
    page: {
      protectedTreesMessage: analysisResult?.outcome === "ok" ? analysisResult.protectedTreesMessage : null,
      summary,
      attentionTotal: summary.reviewRequired + summary.conflicts + summary.blocked + summary.invalid,
      planOk,
      planLoading: plan.isFetching && !planOk,
      planLoadMessage: planLoadProblem(plan.isError, planEnvelope),
      stale,
      reanalysing,
      reanalyse,

      attentions,
      rootDisplayPath,
      setupResults,
      preparing: prepare.isPending,
      isPreparing: (category) => prepare.isPending && preparingCategories.includes(category),
      prepareCategories,
      prepareAll: () => prepareCategories(allCategories),
      setupEnvelopeMessage:
        setupEnvelope && setupEnvelope.outcome !== "ok" ? outcomeMessage(setupEnvelope, "destination_setup") : undefined,
      setupUnavailable:
        setupEnvelope?.outcome === "ok" && setupEnvelope.result?.outcome === "managed_root_unavailable"
          ? setupEnvelope.result.message
          : undefined,
      panelOpen,
      setPanelOpen,

      readyItems,
      readyIds,
      reviewItems,
      groups,
      attentionCount: reviewItems.length + groups.conflict.length + groups.blocked.length + groups.invalid.length,
      selected,
      selectedSet,
      onToggle,
      selectAllReady: (checked) => setSelected(checked ? [...readyIds] : []),
      onApprove,
      onSkip,
      approvePending: approve.isPending,
      skipPending: skip.isPending,
      reviewMessage:
        lastReview === "approve" && !approve.isPending
          ? reviewFailure(approve.data)
          : lastReview === "skip" && !skip.isPending
            ? reviewFailure(skip.data)
            : undefined,

      applyOutcome,
      applyUnknownMessage:
        applyOutcome?.kind === "unknown" && apply.data ? outcomeMessage(apply.data, "apply") : undefined,
      applyMessageRef,
      applyPending: apply.isPending,
      actionCount: apply.isPending ? (apply.variables?.length ?? 0) : selected.length,
      showActionBar: selected.length > 0 || apply.isPending,
      organise,
    },
  };
}
