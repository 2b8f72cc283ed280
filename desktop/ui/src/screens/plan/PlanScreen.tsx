import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { CircleCheck } from "lucide-react";
import {
  queryKeys,
  useAnalysis,
  useApplyItems,
  usePlan,
  usePrepareDestinations,
  useQueryInvalidated,
  useReviewActions,
} from "../../api/hooks";
import { classifyApplyOutcome, outcomeMessage } from "../../api/outcomeMessages";
import type {
  AnalysisAnswer,
  BatchApplyAnswer,
  DestinationSetupAnswer,
  DestinationSetupItemResultView,
  Envelope,
  PlanAnswer,
  PlanItemView,
  PlanView,
  ReviewActionResultView,
} from "../../api/types";
import { BusyLine, Button, EmptyState, SelectCheckbox, StatusMessage } from "../../components/common";
import { useRevealOnArrival } from "../../components/reveal";
import { RowList } from "../../components/RowList";
import { progressLabel, useAnalysisProgress } from "../../progress/analysisProgressStore";
import { DestinationAttentionCard, MissingFoldersBanner, PreparationPanel } from "./DestinationPreparation";
import { PlanRow, PlanSection, PlanSummaryCard } from "./PlanParts";
import {
  READY_INLINE_ITEMS,
  emptyPlanDetail,
  groupPlanItems,
  organizeLabel,
  selectAllState,
  selectedCountLine,
  stickyLine,
  toggleSelected,
  willMoveLine,
} from "./planModel";

export interface PlanScreenProps {
  managedRootId: string;
  onApplyCompleted: (managedRootId: string, envelope: Envelope<BatchApplyAnswer>) => void;
  onApplyPendingChange: (pending: boolean) => void;
  onDestinationSetupCompleted: (managedRootId: string, envelope: Envelope<DestinationSetupAnswer>) => void;
  onChooseAnotherFolder: () => void;
  onViewHistory: () => void;
}

const EMPTY: readonly string[] = [];
const actionIdOf = (item: PlanItemView) => item.actionId;

function decisionIdsOf(envelope: Envelope<AnalysisAnswer> | undefined): readonly string[] {
  if (envelope?.outcome !== "ok" || envelope.result?.outcome !== "ok") return EMPTY;
  return envelope.result.items.map((item) => item.policyDecisionId);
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

export function PlanScreen({
  managedRootId,
  onApplyCompleted,
  onApplyPendingChange,
  onDestinationSetupCompleted,
  onChooseAnotherFolder,
  onViewHistory,
}: PlanScreenProps) {
  const client = useQueryClient();
  const analysis = useAnalysis(managedRootId);
  const progress = useAnalysisProgress(managedRootId);
  const analysisEnvelope = analysis.data;
  const decisionIdsRaw = decisionIdsOf(analysisEnvelope);
  const decisionKey = decisionIdsRaw.join(",");
  const decisionIds = useMemo(() => decisionIdsRaw, [decisionKey]);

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
  const prepare = usePrepareDestinations(managedRootId, decisionIds, (envelope: Envelope<DestinationSetupAnswer>) => {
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
  pendingCallback.current = onApplyPendingChange;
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
  const summary = planView?.summary ?? {
    filesTotal: decisionIds.length,
    ready: 0,
    reviewRequired: 0,
    conflicts: 0,
    invalid: 0,
    blocked: 0,
  };
  const attentionTotal = summary.reviewRequired + summary.conflicts + summary.blocked + summary.invalid;
  const attentionCount = reviewItems.length + groups.conflict.length + groups.blocked.length + groups.invalid.length;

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

  // A batch that ends without a result leaves its message below the file
  // list, possibly thousands of rows down: bring it into view and focus it.
  const applyOutcome = apply.data && !apply.isPending ? classifyApplyOutcome(apply.data) : undefined;
  const applyMessageRef = useRevealOnArrival<HTMLDivElement>(
    applyOutcome && applyOutcome.kind !== "result" ? apply.data : undefined,
  );
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  // 1-6: states before the plan page.
  if (analysis.isPending) return <BusyLine label={progressLabel(progress)} />;
  if (analysis.isError) {
    return <StatusMessage severity="error" title="No pudimos analizar esta carpeta en este momento." />;
  }
  if (analysisEnvelope && analysisEnvelope.outcome !== "ok") {
    const text = outcomeMessage(analysisEnvelope, "managed_root");
    return <StatusMessage severity="error" title={text?.title ?? ""} detail={text?.detail} />;
  }
  const analysisResult = analysisEnvelope?.outcome === "ok" ? analysisEnvelope.result : undefined;
  if (analysisResult?.outcome === "managed_root_unavailable") {
    return (
      <StatusMessage severity="error" title={analysisResult.message.title} detail={analysisResult.message.detail} />
    );
  }
  if (analysisResult?.outcome === "ok" && analysisResult.items.length === 0) {
    return (
      <EmptyState
        icon={CircleCheck}
        title="No encontramos archivos nuevos para organizar"
        detail="Esta carpeta ya está al día."
      />
    );
  }
  if (planOk && !stale && readyItems.length === 0 && attentions.length === 0 && reviewItems.length === 0) {
    return (
      <EmptyState
        icon={CircleCheck}
        title="No hay nada que organizar en este momento."
        detail={emptyPlanDetail(items.length)}
        action={<Button variant="primary" label="Elegir otra carpeta" onClick={onChooseAnotherFolder} />}
      />
    );
  }

  const showActionBar = selected.length > 0 || apply.isPending;
  const actionCount = apply.isPending ? (apply.variables?.length ?? 0) : selected.length;
  const setupEnvelope = prepare.data && !prepare.isPending ? prepare.data : undefined;
  const setupEnvelopeMessage =
    setupEnvelope && setupEnvelope.outcome !== "ok" ? outcomeMessage(setupEnvelope, "destination_setup") : undefined;
  const setupUnavailable =
    setupEnvelope?.outcome === "ok" && setupEnvelope.result?.outcome === "managed_root_unavailable"
      ? setupEnvelope.result.message
      : undefined;
  const reviewMessage =
    lastReview === "approve" && !approve.isPending
      ? reviewFailure(approve.data)
      : lastReview === "skip" && !skip.isPending
        ? reviewFailure(skip.data)
        : undefined;
  const planLoadMessage = planLoadProblem(plan.isError, planEnvelope);

  // Rows are memoised: a toggle redraws only the rows whose selection changed,
  // and only rows near the view exist at all.
  const renderRow = (item: PlanItemView) => (
    <PlanRow
      item={item}
      isSelected={selectedSet.has(item.actionId)}
      disableCheckbox={stale}
      onToggle={onToggle}
      onApprove={onApprove}
      onSkip={onSkip}
      approvePending={approve.isPending}
      skipPending={skip.isPending}
    />
  );
  const rows = (list: readonly PlanItemView[]) => <RowList items={list} itemKey={actionIdOf} renderItem={renderRow} />;

  return (
    <section aria-labelledby="plan-heading" className={`ow-stack${showActionBar ? " ow-plan--with-bar" : ""}`}>
      <h1 id="plan-heading" className="ow-heading">
        Plan de Organización
      </h1>
      {analysisResult?.outcome === "ok" && analysisResult.protectedTreesMessage ? (
        <StatusMessage
          severity="info"
          title={analysisResult.protectedTreesMessage.title}
          detail={analysisResult.protectedTreesMessage.detail}
        />
      ) : null}
      <PlanSummaryCard
        filesTotal={summary.filesTotal}
        ready={summary.ready}
        attentionTotal={attentionTotal}
        selectedCount={selected.length}
        selectableCount={readyIds.length}
      />
      {plan.isFetching && !planOk ? <BusyLine label="Cargando…" /> : null}
      {planLoadMessage ? (
        <StatusMessage severity="error" title={planLoadMessage.title} detail={planLoadMessage.detail} />
      ) : null}
      {stale ? (
        <StatusMessage
          severity="attention"
          title="Las carpetas están listas."
          detail="Analiza de nuevo para revisar el plan actualizado."
          action={
            <Button
              variant="primary"
              label={reanalysing ? "Analizando de nuevo…" : "Analizar de nuevo"}
              loading={reanalysing}
              onClick={() => void reanalyse()}
            />
          }
        />
      ) : null}
      {attentions.length >= 2 ? (
        <MissingFoldersBanner
          count={attentions.length}
          onViewDetails={() => setPanelOpen(true)}
          onPrepareAll={() => prepareCategories(allCategories)}
          preparing={prepare.isPending}
        />
      ) : null}
      {setupEnvelopeMessage ? (
        <StatusMessage severity="error" title={setupEnvelopeMessage.title} detail={setupEnvelopeMessage.detail} />
      ) : null}
      {setupUnavailable ? (
        <StatusMessage severity="error" title={setupUnavailable.title} detail={setupUnavailable.detail} />
      ) : null}
      {attentions.map((attention) => (
        <DestinationAttentionCard
          key={attention.destinationLabel + "/" + attention.destinationCategory}
          attention={attention}
          result={setupResults[attention.destinationCategory]}
          preparing={prepare.isPending && preparingCategories.includes(attention.destinationCategory)}
          reanalyzing={reanalysing}
          onPrepare={() => prepareCategories([attention.destinationCategory])}
          onViewDetails={() => setPanelOpen(true)}
          onReanalyze={() => void reanalyse()}
        />
      ))}
      <div>
        {planOk ? (
          <div className="ow-sticky-line" data-testid="plan-sticky-line">
            {stale
              ? "Analiza de nuevo para actualizar esta vista"
              : reanalysing
                ? "Analizando de nuevo…"
                : stickyLine(rootDisplayPath, readyIds.length, attentions.length)}
          </div>
        ) : null}
        {reviewMessage ? (
          <div style={{ marginTop: "0.75rem" }}>
            <StatusMessage severity="error" title={reviewMessage.title} detail={reviewMessage.detail} />
          </div>
        ) : null}
        <div aria-label="Archivos analizados" role="region">
          {attentionCount > 0 ? (
            <>
              <div className="ow-attention-heading">
                <h2 className="ow-semibold">Necesitan tu atención</h2>
                <span className="ow-count">{attentionCount}</span>
              </div>
              <PlanSection
                label="Revisión necesaria"
                count={reviewItems.length}
                tone="review"
                description="VORLEN necesita que revises estos archivos."
              >
                {rows(reviewItems)}
              </PlanSection>
              <PlanSection label="No se pueden organizar todavía" count={groups.blocked.length} tone="problem">
                {rows(groups.blocked)}
              </PlanSection>
              <PlanSection label="Conflictos" count={groups.conflict.length} tone="problem">
                {rows(groups.conflict)}
              </PlanSection>
              <PlanSection label="No válidos" count={groups.invalid.length} tone="problem">
                {rows(groups.invalid)}
              </PlanSection>
            </>
          ) : null}
          <PlanSection
            label="Protegidos por VORLEN"
            count={groups.protected.length}
            tone="protected"
            description="VORLEN protege automáticamente estos archivos y no los modifica."
          >
            {rows(groups.protected)}
          </PlanSection>
          {readyItems.length > 0 ? (
            <div className="ow-ready-block">
              {!stale ? (
                <div className={`ow-select-all${selected.length === 0 ? " ow-select-all--highlight" : ""}`}>
                  <SelectCheckbox
                    checked={selectAllState(selected, readyIds)}
                    onCheckedChange={(checked) => setSelected(checked ? [...readyIds] : [])}
                    label="Seleccionar todos los listos"
                  />
                  <span>Seleccionar todos los listos</span>
                </div>
              ) : null}
              {readyItems.length > READY_INLINE_ITEMS ? (
                <PlanSection label="Ver archivos listos" count={readyItems.length} tone="ready">
                  {rows(readyItems)}
                </PlanSection>
              ) : (
                rows(readyItems)
              )}
            </div>
          ) : null}
          {readyItems.length === 0 && attentions.length === 0 && reviewItems.length > 0 ? (
            <p className="ow-small ow-muted" style={{ marginTop: "0.75rem" }}>
              Revisa cada archivo para continuar: aprueba o omite antes de organizar.
            </p>
          ) : null}
          <PlanSection
            label="No requieren cambios"
            count={groups.noAction.length}
            tone="muted"
            description="Ya están en el lugar correcto, no se encontró un destino para ellos, o decidiste omitirlos. Pasa el cursor sobre cada uno para ver el motivo exacto."
          >
            {rows(groups.noAction)}
          </PlanSection>
        </div>
      </div>
      {applyOutcome?.kind === "known_no_result" ? (
        <StatusMessage
          ref={applyMessageRef}
          severity="error"
          title={applyOutcome.message.title}
          detail={applyOutcome.message.detail}
        />
      ) : null}
      {applyOutcome?.kind === "unknown" && apply.data ? (
        <StatusMessage
          ref={applyMessageRef}
          severity="error"
          title={outcomeMessage(apply.data, "apply")?.title ?? ""}
          detail={outcomeMessage(apply.data, "apply")?.detail}
          action={<Button variant="primary" label="Ver historial" onClick={onViewHistory} />}
        />
      ) : null}
      {selected.length > 0 ? <p className="ow-move-line">{willMoveLine(selected.length)}</p> : null}
      {showActionBar ? (
        <div className="ow-action-bar" data-testid="plan-action-bar">
          <span>{selectedCountLine(actionCount)}</span>
          <Button
            variant="primary"
            label={apply.isPending ? "Organizando…" : organizeLabel(actionCount)}
            loading={apply.isPending}
            disabled={apply.isPending || stale}
            onClick={organise}
          />
        </div>
      ) : null}
      <PreparationPanel
        open={panelOpen}
        onOpenChange={setPanelOpen}
        attentions={attentions}
        rootDisplayPath={rootDisplayPath}
        preparing={prepare.isPending}
        onPrepareAll={() => {
          setPanelOpen(false);
          prepareCategories(allCategories);
        }}
      />
    </section>
  );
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
