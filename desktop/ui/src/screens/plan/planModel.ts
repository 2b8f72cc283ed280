import type { PlanAttentionView, PlanItemView } from "../../api/types";
import { n2, s } from "../../text/format";

export const READY_INLINE_ITEMS = 50;
export const PREPARATION_FILENAMES_SHOWN = 50;

export interface PlanGroups {
  conflict: PlanItemView[];
  blocked: PlanItemView[];
  invalid: PlanItemView[];
  protected: PlanItemView[];
  noAction: PlanItemView[];
}

/** Sorts items by status; conflicts already covered by a missing-folder attention are left out. */
export function groupPlanItems(items: readonly PlanItemView[], attentions: readonly PlanAttentionView[]): PlanGroups {
  const covered = new Set<string>();
  for (const attention of attentions) for (const id of attention.affectedActionIds ?? []) covered.add(id);
  const groups: PlanGroups = { conflict: [], blocked: [], invalid: [], protected: [], noAction: [] };
  for (const item of items) {
    switch (item.status) {
      case "conflict":
        if (!covered.has(item.actionId)) groups.conflict.push(item);
        break;
      case "blocked":
        groups.blocked.push(item);
        break;
      case "invalid":
        groups.invalid.push(item);
        break;
      case "protected":
        groups.protected.push(item);
        break;
      case "no_action":
      case "skipped":
        groups.noAction.push(item);
        break;
      default:
        break;
    }
  }
  return groups;
}

/** Selection keeps insertion order; toggling adds at the end or removes. */
export function toggleSelected(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

/** Tri-state of the select-all box, counting only ids that are ready now. */
export function selectAllState(selected: readonly string[], readyIds: readonly string[]): boolean | "indeterminate" {
  if (readyIds.length === 0) return false;
  const chosen = new Set(selected);
  const count = readyIds.filter((id) => chosen.has(id)).length;
  if (count === 0) return false;
  return count === readyIds.length ? true : "indeterminate";
}

export function emptyPlanDetail(count: number): string {
  return `${count} archivo${s(count)} analizado${s(count)}, ninguno requiere una acción tuya ahora mismo.`;
}

export function stickyLine(rootDisplayPath: string | null, readyCount: number, attentionCount: number): string {
  let text = `${rootDisplayPath ?? "Vista previa"} · ${readyCount} listo${s(readyCount)}`;
  if (attentionCount > 0) {
    text += ` · ${attentionCount} ${attentionCount === 1 ? "necesita" : "necesitan"} atención`;
  }
  return text;
}

export function filesFoundLine(count: number): string {
  return `${count} archivo${s(count)} encontrado${s(count)}`;
}

export function readyLine(count: number): string {
  return `${count} listo${s(count)}`;
}

export function attentionLine(count: number): string {
  return `${count} necesita${n2(count)} atención`;
}

export function selectedOfAvailableLine(selectedCount: number, selectableCount: number): string {
  return `${selectedCount} seleccionado${s(selectedCount)} de ${selectableCount} disponible${s(selectableCount)}`;
}

export function willMoveLine(count: number): string {
  return `${count} archivo${s(count)} se moverá${n2(count)} · Puedes deshacer los cambios`;
}

export function selectedCountLine(count: number): string {
  return `${count} ${count === 1 ? "seleccionado" : "seleccionados"}`;
}

export function organizeLabel(count: number): string {
  return `Organizar ${count} ${count === 1 ? "archivo" : "archivos"}`;
}

export function missingFoldersBanner(count: number): string {
  return `Faltan ${count} carpetas para completar la organización`;
}

export function prepareFoldersLabel(count: number): string {
  return `Preparar ${count} carpetas`;
}

export function preparationDescription(folders: number, files: number): string {
  return `VORLEN necesita crear ${folders} ${folders === 1 ? "carpeta" : "carpetas"} para organizar ${files} ${
    files === 1 ? "archivo" : "archivos"
  }.`;
}

export function moreFilesLine(count: number): string {
  return `y ${count} archivos más.`;
}
