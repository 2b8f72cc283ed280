import { memo, useCallback, useMemo, useState } from "react";
import { History, Undo2 } from "lucide-react";
import { useBatchHistory, useManagedRoots, useRecentHistory, useUndoBatch, useUndoTransaction } from "../api/hooks";
import { classifyUndoBatchOutcome, classifyUndoOutcome, outcomeMessage, type UndoCallRecord } from "../api/outcomeMessages";
import type { BatchHistoryEntryView, BatchHistoryItemView, Envelope, UndoBatchAnswer } from "../api/types";
import { BusyLine, Button, Card, ConfirmDialog, Disclosure, EmptyState, Hint, StatusMessage } from "../components/common";
import { RowList } from "../components/RowList";
import { useRevealOnArrival } from "../components/reveal";
import { formatActivityDate } from "../text/format";

export const HISTORY_INLINE_ITEMS = 5;
/** Height of a file row with its two lines and its details link, before it is measured. */
const HISTORY_ROW_ESTIMATE_PX = 100;

/** Folder id to display path, from the last good folder list. */
export function useRootNames(): Map<string, string> {
  const roots = useManagedRoots();
  const envelope = roots.data;
  return useMemo(() => {
    const names = new Map<string, string>();
    if (envelope?.outcome === "ok") for (const root of envelope.result?.roots ?? []) names.set(root.id, root.displayPath);
    return names;
  }, [envelope]);
}

function rootName(names: Map<string, string>, id: string | null | undefined): string | undefined {
  return id ? names.get(id) : undefined;
}

export function HistoryScreen({
  onOpenBatch,
  onChooseAnotherFolder,
}: {
  onOpenBatch: (batchId: string) => void;
  onChooseAnotherFolder: () => void;
}) {
  const history = useRecentHistory();
  const names = useRootNames();
  if (history.isPending) return <p role="status" className="ow-small ow-muted">Cargando historial…</p>;
  const envelope = history.data;
  if (history.isError || envelope?.outcome !== "ok") {
    return <StatusMessage severity="error" title="No pudimos cargar el historial en este momento." />;
  }
  const rows = envelope.result?.rows ?? [];
  return (
    <section aria-labelledby="history-heading" className="ow-stack">
      <h1 id="history-heading" className="ow-heading">
        Historial
      </h1>
      {rows.length === 0 ? (
        <EmptyState
          icon={History}
          title="Aún no hay actividad"
          detail="Cuando organices archivos, podrás revisar aquí los cambios realizados."
          action={<Button variant="primary" label="Elegir otra carpeta" onClick={onChooseAnotherFolder} />}
        />
      ) : (
        <ul aria-label="Operaciones recientes" className="ow-history-list">
          {rows.map((row) => (
            <li key={row.batchId}>
              {row.rowType === "entry" ? (
                <HistoryEntryCard row={row} rootName={rootName(names, row.managedRootId)} onOpenBatch={onOpenBatch} />
              ) : (
                <Card>
                  <StatusMessage severity="error" title={row.message.title} detail={row.message.detail} />
                </Card>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function HistoryEntryCard({
  row,
  rootName,
  onOpenBatch,
}: {
  row: BatchHistoryEntryView;
  rootName: string | undefined;
  onOpenBatch: (batchId: string) => void;
}) {
  return (
    <Card className="ow-history-card">
      <div className="ow-row">
        <span className="ow-semibold ow-truncate" style={{ fontSize: "var(--ow-text-base)" }}>
          {rootName ?? "Operación"}
        </span>
        <span className="ow-spacer" />
        <span className="ow-small ow-subtle" style={{ whiteSpace: "nowrap" }}>
          {formatActivityDate(row.startedAt)}
        </span>
      </div>
      <div>
        <p className="ow-small ow-medium">{row.summaryMessage.title}</p>
        {row.summaryMessage.detail ? <p className="ow-small ow-muted">{row.summaryMessage.detail}</p> : null}
      </div>
      {row.recoveryMessage ? <p className="ow-small ow-muted">{row.recoveryMessage.title}</p> : null}
      <div className="ow-row" style={{ justifyContent: "flex-end" }}>
        <Button variant="primary" label="Ver detalles" onClick={() => onOpenBatch(row.batchId)} />
      </div>
    </Card>
  );
}

export function batchUndoDescription(count: number): string {
  return `${count} ${count === 1 ? "archivo" : "archivos"} ${
    count === 1 ? "intentará" : "intentarán"
  } volver a su ubicación anterior. VORLEN no sobrescribirá archivos existentes. Si alguno no puede recuperarse de forma segura, te lo indicará.`;
}

export interface HistoryDetailScreenProps {
  batchId: string;
  onBack: () => void;
  onUndoCompleted: (batchId: string, record: UndoCallRecord) => void;
  onUndoBatchCompleted?: (batchId: string, envelope: Envelope<UndoBatchAnswer>) => void;
}

export function HistoryDetailScreen({ batchId, onBack, onUndoCompleted, onUndoBatchCompleted }: HistoryDetailScreenProps) {
  const batch = useBatchHistory(batchId);
  const names = useRootNames();
  const [runningUndo, setRunningUndo] = useState<string | null>(null);
  const undoOne = useUndoTransaction((transactionId, envelope) => {
    setRunningUndo(null);
    onUndoCompleted(batchId, { transactionId, result: envelope });
  });
  const undoAll = useUndoBatch(onUndoBatchCompleted);
  const undoOneMutate = undoOne.mutate;
  const startUndo = useCallback(
    (transactionId: string) => {
      setRunningUndo(transactionId);
      undoOneMutate(transactionId);
    },
    [undoOneMutate],
  );

  const singleOutcome =
    undoOne.data && undoOne.variables && !undoOne.isPending
      ? classifyUndoOutcome({ transactionId: undoOne.variables, result: undoOne.data })
      : undefined;
  const singleMessage =
    singleOutcome?.kind === "rejected"
      ? singleOutcome.message
      : singleOutcome?.kind === "unknown" && undoOne.data
        ? outcomeMessage(undoOne.data, "undo_restore")
        : undefined;
  const batchOutcome = undoAll.data && !undoAll.isPending ? classifyUndoBatchOutcome(undoAll.data) : undefined;
  const batchFullyUndone = batchOutcome?.kind === "result" && batchOutcome.result.summaryMessage.severity === "info";
  // The undo buttons may sit far below these messages: an undo that did not
  // fully succeed brings its message into view and focuses it.
  const singleMessageRef = useRevealOnArrival<HTMLDivElement>(singleMessage ? undoOne.data : undefined);
  const batchMessageRef = useRevealOnArrival<HTMLDivElement>(
    batchOutcome && !batchFullyUndone ? undoAll.data : undefined,
  );

  const back = (
    <button type="button" className="ow-text-button" onClick={onBack}>
      ← Historial
    </button>
  );
  if (batch.isPending) {
    return (
      <div className="ow-stack">
        {back}
        <BusyLine label="Cargando…" />
      </div>
    );
  }
  const envelope = batch.data;
  if (batch.isError || envelope?.outcome !== "ok" || envelope.result?.outcome !== "found") {
    return (
      <div className="ow-stack">
        {back}
        <StatusMessage severity="error" title="No pudimos mostrar los detalles de esta operación." />
      </div>
    );
  }
  const entry = envelope.result;
  const items = entry.items ?? [];
  const title = rootName(names, entry.managedRootId) ?? "Operación";

  const labels: [string, number][] = [];
  for (const item of items) {
    if (!item.categoryLabel) continue;
    const found = labels.find(([label]) => label === item.categoryLabel);
    if (found) found[1] += 1;
    else labels.push([item.categoryLabel, 1]);
  }
  const undoable = items.filter((item) => item.undoAvailable).length;

  const list = (
    <HistoryFileList items={items} undoingId={undoOne.isPending ? runningUndo : null} onUndo={startUndo} />
  );

  return (
    <section aria-labelledby="history-detail-heading" className="ow-stack">
      {back}
      <h1 id="history-detail-heading" className="ow-heading ow-truncate">
        {title}
      </h1>
      <p className="ow-small ow-subtle">{formatActivityDate(entry.startedAt)}</p>
      <StatusMessage
        severity={entry.summaryMessage.severity}
        title={entry.summaryMessage.title}
        detail={entry.summaryMessage.detail}
      />
      {entry.recoveryMessage ? <StatusMessage severity="info" title={entry.recoveryMessage.title} /> : null}
      {singleMessage ? (
        <StatusMessage
          ref={singleMessageRef}
          severity="error"
          title={singleMessage.title}
          detail={singleMessage.detail}
        />
      ) : null}
      {batchOutcome?.kind === "result" ? (
        <StatusMessage
          ref={batchFullyUndone ? undefined : batchMessageRef}
          severity={batchOutcome.result.summaryMessage.severity}
          title={batchOutcome.result.summaryMessage.title}
          detail={batchOutcome.result.summaryMessage.detail}
        />
      ) : null}
      {batchOutcome?.kind === "known_no_result" ? (
        <StatusMessage
          ref={batchMessageRef}
          severity="error"
          title={batchOutcome.message.title}
          detail={batchOutcome.message.detail}
        />
      ) : null}
      {batchOutcome?.kind === "unknown" ? (
        <StatusMessage
          ref={batchMessageRef}
          severity="error"
          title="No pudimos confirmar si deshacer la organización terminó."
          detail="Vuelve a esta pantalla más tarde para ver el estado más reciente."
        />
      ) : null}
      {labels.length > 0 ? (
        <div className="ow-destinations">
          <p className="ow-small ow-medium ow-subtle">Destinos</p>
          {labels.map(([label, count]) => (
            <div key={label} className="ow-row ow-small">
              <span>{label}</span>
              <span className="ow-spacer" />
              <span>{count}</span>
            </div>
          ))}
        </div>
      ) : null}
      {undoable > 0 ? (
        <div>
          <ConfirmDialog
            trigger={
              <Button
                icon={<Undo2 size={16} aria-hidden="true" />}
                label={undoAll.isPending ? "Deshaciendo…" : "Deshacer esta organización"}
                loading={undoAll.isPending}
              />
            }
            title="¿Deshacer esta organización?"
            description={batchUndoDescription(undoable)}
            cancelLabel="Cancelar"
            confirmLabel="Deshacer cambios"
            confirmVariant="primary"
            onConfirm={() => undoAll.mutate(batchId)}
          />
        </div>
      ) : null}
      {items.length > HISTORY_INLINE_ITEMS ? <Disclosure label={`Ver ${items.length} archivos`}>{list}</Disclosure> : list}
    </section>
  );
}

const policyDecisionIdOf = (item: BatchHistoryItemView) => item.policyDecisionId;

/**
 * The file rows of a batch. A batch may hold thousands of files, so only the
 * rows near the view exist (`RowList`); which rows have their details open is
 * kept here, so a row scrolled away and back shows them as it left them.
 */
function HistoryFileList({
  items,
  undoingId,
  onUndo,
}: {
  items: readonly BatchHistoryItemView[];
  undoingId: string | null;
  onUndo: (transactionId: string) => void;
}) {
  const [openDetails, setOpenDetails] = useState<ReadonlySet<string>>(() => new Set());
  const setDetailsOpen = useCallback((policyDecisionId: string, open: boolean) => {
    setOpenDetails((current) => {
      if (current.has(policyDecisionId) === open) return current;
      const next = new Set(current);
      if (open) next.add(policyDecisionId);
      else next.delete(policyDecisionId);
      return next;
    });
  }, []);
  const renderRow = (item: BatchHistoryItemView) => (
    <HistoryFileRow
      item={item}
      undoing={undoingId !== null && undoingId === item.transactionId}
      onUndo={onUndo}
      detailsOpen={openDetails.has(item.policyDecisionId)}
      onDetailsOpenChange={setDetailsOpen}
    />
  );
  return (
    <RowList
      items={items}
      itemKey={policyDecisionIdOf}
      renderItem={renderRow}
      label="Archivos de esta operación"
      className="ow-history-files"
      estimatedRowPx={HISTORY_ROW_ESTIMATE_PX}
    />
  );
}

/** One file row; the list around it (`RowList`) provides the list item. */
const HistoryFileRow = memo(function HistoryFileRow({
  item,
  undoing,
  onUndo,
  detailsOpen,
  onDetailsOpenChange,
}: {
  item: BatchHistoryItemView;
  undoing: boolean;
  onUndo: (transactionId: string) => void;
  detailsOpen: boolean;
  onDetailsOpenChange: (policyDecisionId: string, open: boolean) => void;
}) {
  const name = item.filename ?? "No pudimos identificar este archivo.";
  const transactionId = item.transactionId;
  return (
    <div className="ow-history-row" data-testid="history-file-row">
      <div className="ow-row">
        <Hint content={name}>
          <span className="ow-medium ow-truncate" style={{ fontSize: "var(--ow-text-base)" }}>
            {name}
          </span>
        </Hint>
        <span className="ow-spacer" />
        {item.undoAvailable && transactionId ? (
          <ConfirmDialog
            trigger={
              <Button
                icon={<Undo2 size={16} aria-hidden="true" />}
                label={undoing ? "Deshaciendo…" : "Deshacer"}
                loading={undoing}
              />
            }
            title="¿Deshacer este cambio?"
            description="VORLEN intentará devolver el archivo a su ubicación original. No reemplazará archivos existentes."
            cancelLabel="Cancelar"
            confirmLabel="Sí, deshacer"
            confirmVariant="primary"
            onConfirm={() => onUndo(transactionId)}
          />
        ) : item.alreadyUndone ? (
          <span className="ow-small ow-subtle">Cambio deshecho</span>
        ) : null}
      </div>
      {item.categoryLabel !== null && item.categoryLabel !== undefined ? (
        <p className="ow-small ow-muted">{`Organizado — Movido a: ${item.categoryLabel}`}</p>
      ) : (
        <div>
          <p className="ow-small ow-muted">{item.message.title}</p>
          {item.message.detail ? <p className="ow-small ow-subtle">{item.message.detail}</p> : null}
        </div>
      )}
      {item.sourceDisplayPath ? (
        <Disclosure
          label="Ver detalles"
          open={detailsOpen}
          onOpenChange={(open) => onDetailsOpenChange(item.policyDecisionId, open)}
        >
          <p className="ow-xs ow-medium ow-subtle">Origen</p>
          <p className="ow-small ow-muted">{item.sourceDisplayPath}</p>
          {item.destinationDisplayPath ? (
            <>
              <p className="ow-xs ow-medium ow-subtle">Destino</p>
              <p className="ow-small ow-muted">{item.destinationDisplayPath}</p>
            </>
          ) : null}
        </Disclosure>
      ) : null}
    </div>
  );
});
