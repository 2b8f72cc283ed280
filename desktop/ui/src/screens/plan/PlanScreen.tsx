import { CircleCheck } from "lucide-react";
import { BusyLine, Button, EmptyState, StatusMessage } from "../../components/common";
import { progressLabel } from "../../progress/analysisProgressStore";
import { DestinationAttentionCard, MissingFoldersBanner, PreparationPanel } from "./DestinationPreparation";
import { PlanActionBar, PlanFileSections, PlanSummaryCard } from "./PlanParts";
import { emptyPlanDetail, stickyLine, willMoveLine } from "./planModel";
import { usePlanScreen, type PlanPage, type PlanScreenProps } from "./usePlanScreen";

export type { PlanScreenProps } from "./usePlanScreen";

export function PlanScreen(props: PlanScreenProps) {
  const state = usePlanScreen(props);
  switch (state.stage) {
    case "analysing":
      return <BusyLine label={progressLabel(state.progress)} />;
    case "analysisFailed":
      return <StatusMessage severity="error" title="No pudimos analizar esta carpeta en este momento." />;
    case "analysisRefused":
      return <StatusMessage severity="error" title={state.title} detail={state.detail} />;
    case "noNewFiles":
      return (
        <EmptyState
          icon={CircleCheck}
          title="No encontramos archivos nuevos para organizar"
          detail="Esta carpeta ya está al día."
        />
      );
    case "nothingToOrganise":
      return (
        <EmptyState
          icon={CircleCheck}
          title="No hay nada que organizar en este momento."
          detail={emptyPlanDetail(state.analysedCount)}
          action={<Button variant="primary" label="Elegir otra carpeta" onClick={props.onChooseAnotherFolder} />}
        />
      );
    case "plan":
      return <PlanPageView page={state.page} onViewHistory={props.onViewHistory} />;
  }
}

function PlanPageView({ page, onViewHistory }: { page: PlanPage; onViewHistory: () => void }) {
  const { summary, attentions, applyOutcome, stale, reanalysing, applyMessageRef } = page;
  return (
    <section aria-labelledby="plan-heading" className={`ow-stack${page.showActionBar ? " ow-plan--with-bar" : ""}`}>
      <h1 id="plan-heading" className="ow-heading">
        Plan de Organización
      </h1>
      {page.protectedTreesMessage ? (
        <StatusMessage
          severity="info"
          title={page.protectedTreesMessage.title}
          detail={page.protectedTreesMessage.detail}
        />
      ) : null}
      <PlanSummaryCard
        filesTotal={summary.filesTotal}
        ready={summary.ready}
        attentionTotal={page.attentionTotal}
        selectedCount={page.selected.length}
        selectableCount={page.readyIds.length}
      />
      {page.planLoading ? <BusyLine label="Cargando…" /> : null}
      {page.planLoadMessage ? (
        <StatusMessage severity="error" title={page.planLoadMessage.title} detail={page.planLoadMessage.detail} />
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
              onClick={() => void page.reanalyse()}
            />
          }
        />
      ) : null}
      {attentions.length >= 2 ? (
        <MissingFoldersBanner
          count={attentions.length}
          onViewDetails={() => page.setPanelOpen(true)}
          onPrepareAll={page.prepareAll}
          preparing={page.preparing}
        />
      ) : null}
      {page.setupEnvelopeMessage ? (
        <StatusMessage
          severity="error"
          title={page.setupEnvelopeMessage.title}
          detail={page.setupEnvelopeMessage.detail}
        />
      ) : null}
      {page.setupUnavailable ? (
        <StatusMessage severity="error" title={page.setupUnavailable.title} detail={page.setupUnavailable.detail} />
      ) : null}
      {attentions.map((attention) => (
        <DestinationAttentionCard
          key={attention.destinationLabel + "/" + attention.destinationCategory}
          attention={attention}
          result={page.setupResults[attention.destinationCategory]}
          preparing={page.isPreparing(attention.destinationCategory)}
          reanalyzing={reanalysing}
          onPrepare={() => page.prepareCategories([attention.destinationCategory])}
          onViewDetails={() => page.setPanelOpen(true)}
          onReanalyze={() => void page.reanalyse()}
        />
      ))}
      <div>
        {page.planOk ? (
          <div className="ow-sticky-line" data-testid="plan-sticky-line">
            {stale
              ? "Analiza de nuevo para actualizar esta vista"
              : reanalysing
                ? "Analizando de nuevo…"
                : stickyLine(page.rootDisplayPath, page.readyIds.length, attentions.length)}
          </div>
        ) : null}
        {page.reviewMessage ? (
          <div style={{ marginTop: "0.75rem" }}>
            <StatusMessage severity="error" title={page.reviewMessage.title} detail={page.reviewMessage.detail} />
          </div>
        ) : null}
        <PlanFileSections
          reviewItems={page.reviewItems}
          groups={page.groups}
          readyItems={page.readyItems}
          readyIds={page.readyIds}
          attentionCount={page.attentionCount}
          attentionsShown={attentions.length}
          stale={stale}
          selected={page.selected}
          selectedSet={page.selectedSet}
          onSelectAllReady={page.selectAllReady}
          onToggle={page.onToggle}
          onApprove={page.onApprove}
          onSkip={page.onSkip}
          approvePending={page.approvePending}
          skipPending={page.skipPending}
        />
      </div>
      {applyOutcome?.kind === "known_no_result" ? (
        <StatusMessage
          ref={applyMessageRef}
          severity="error"
          title={applyOutcome.message.title}
          detail={applyOutcome.message.detail}
        />
      ) : null}
      {applyOutcome?.kind === "unknown" ? (
        <StatusMessage
          ref={applyMessageRef}
          severity="error"
          title={page.applyUnknownMessage?.title ?? ""}
          detail={page.applyUnknownMessage?.detail}
          action={<Button variant="primary" label="Ver historial" onClick={onViewHistory} />}
        />
      ) : null}
      {page.selected.length > 0 ? <p className="ow-move-line">{willMoveLine(page.selected.length)}</p> : null}
      {page.showActionBar ? (
        <PlanActionBar
          count={page.actionCount}
          pending={page.applyPending}
          disabled={page.applyPending || stale}
          onOrganise={page.organise}
        />
      ) : null}
      <PreparationPanel
        open={page.panelOpen}
        onOpenChange={page.setPanelOpen}
        attentions={attentions}
        rootDisplayPath={page.rootDisplayPath}
        preparing={page.preparing}
        onPrepareAll={() => {
          page.setPanelOpen(false);
          page.prepareAll();
        }}
      />
    </section>
  );
}
