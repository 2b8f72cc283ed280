import type {
  AnalysisResultView,
  BatchApplyResultView,
  BatchHistoryEntryView,
  BatchHistoryItemView,
  ManagedRootView,
  PlanAttentionView,
  PlanItemView,
  PlanStatus,
  PlanView,
  UserMessageView,
} from "../../src/api/types";

export const ROOT_ID = "11111111-1111-4111-8111-111111111111";
export const OTHER_ROOT_ID = "22222222-2222-4222-8222-222222222222";

export function msg(title: string, detail = "", severity: UserMessageView["severity"] = "info"): UserMessageView {
  return { title, detail, severity, suggestedAction: "none" };
}

export function root(id = ROOT_ID, displayPath = "/home/ana/Descargas", status: ManagedRootView["status"] = "available"): ManagedRootView {
  return { id, displayPath, status };
}

export function id(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
}

export function analysis(count: number, extra: Partial<AnalysisResultView> = {}): AnalysisResultView {
  return {
    outcome: "ok",
    scanId: id(9999),
    items: Array.from({ length: count }, (_, i) => ({
      fileId: id(5000 + i),
      filename: `f${i}.txt`,
      sourceDisplayPath: `/home/ana/Descargas/f${i}.txt`,
      policyDecisionId: id(i + 1),
    })),
    filesDiscovered: count,
    protectedTreesMessage: null,
    ...extra,
  };
}

export function item(n: number, status: PlanStatus, extra: Partial<PlanItemView> = {}): PlanItemView {
  return {
    actionId: id(n),
    filename: `file${n}.pdf`,
    sourceDisplayPath: `/home/ana/Descargas/file${n}.pdf`,
    destinationDisplayPath: status === "ready" ? `/home/ana/Descargas/Documentos/file${n}.pdf` : null,
    status,
    title: `Título ${status}`,
    detail: `Detalle ${status}`,
    selectable: status === "ready",
    needsReviewAction: status === "review_required",
    ...extra,
  };
}

export function attention(category: string, label: string, ids: number[], extra: Partial<PlanAttentionView> = {}): PlanAttentionView {
  return {
    variant: "missing_destination_folder",
    categoryLabel: label,
    destinationLabel: label,
    destinationCategory: category,
    message: msg(`Falta la carpeta ${label}`, "Primer párrafo.\n\nPuedes crearla automáticamente para continuar.", "attention"),
    affectedFilenames: ids.map((n) => `file${n}.pdf`),
    affectedActionIds: ids.map((n) => id(n)),
    ...extra,
  };
}

export function plan(items: PlanItemView[], attentions: PlanAttentionView[] = [], extra: Partial<PlanView> = {}): PlanView {
  const count = (s: PlanStatus) => items.filter((i) => i.status === s).length;
  return {
    outcome: "ok",
    id: id(8888),
    managedRootId: ROOT_ID,
    rootDisplayPath: "/home/ana/Descargas",
    items,
    attentions,
    summary: {
      filesTotal: items.length,
      ready: count("ready"),
      reviewRequired: count("review_required"),
      conflicts: count("conflict"),
      invalid: count("invalid"),
      blocked: count("blocked"),
    },
    ...extra,
  };
}

export function batchResult(applied: number, selected: number, managedRootId: string | null = ROOT_ID): BatchApplyResultView {
  return {
    outcome: "ok",
    batchId: id(7777),
    managedRootId,
    items: Array.from({ length: selected }, (_, i) => ({
      policyDecisionId: id(i + 1),
      filename: i === 0 ? null : `file${i + 1}.pdf`,
      message: msg(i < applied ? "Organizado" : "No se movió", i < applied ? "Movido a Documentos" : "Ya existe"),
    })),
    summary: { applied, selected },
    summaryMessage: msg("Organizamos tus archivos", "Todo bien", "info"),
  };
}

export function historyItem(n: number, extra: Partial<BatchHistoryItemView> = {}): BatchHistoryItemView {
  return {
    policyDecisionId: id(n),
    transactionId: id(3000 + n),
    filename: `file${n}.pdf`,
    categoryLabel: "Documentos",
    undoAvailable: true,
    alreadyUndone: false,
    message: msg("Organizado", ""),
    sourceDisplayPath: `/home/ana/Descargas/file${n}.pdf`,
    destinationDisplayPath: `/home/ana/Descargas/Documentos/file${n}.pdf`,
    ...extra,
  };
}

export function batchEntry(items: BatchHistoryItemView[] | null, extra: Partial<BatchHistoryEntryView> = {}): BatchHistoryEntryView {
  return {
    rowType: "entry",
    outcome: "found",
    batchId: id(7777),
    managedRootId: ROOT_ID,
    startedAt: new Date().toISOString(),
    items,
    summaryMessage: msg("Se organizaron 2 archivos", "Detalle del lote", "info"),
    recoveryMessage: null,
    ...extra,
  };
}
