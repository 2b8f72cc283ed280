import { useCallback, useSyncExternalStore } from "react";
import { listen } from "../platform/bridge";

// Latest analysis counts per folder, fed by the shell's "analysis-progress"
// events while the analysis call is still pending. Lives for the whole page.

export interface ProgressEntry {
  filesDiscovered: number;
  filesProcessed: number | null;
}

export const LARGE_ANALYSIS_FILES = 1500;

const entries = new Map<string, ProgressEntry>();
const subscribers = new Set<() => void>();
let listenerStarted = false;

function notify(): void {
  for (const callback of [...subscribers]) callback();
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Applies one progress event. Null counts read like missing members. */
export function recordProgress(payload: unknown): void {
  if (typeof payload !== "object" || payload === null) return;
  const { managedRootId, filesDiscovered, filesProcessed } = payload as Record<string, unknown>;
  if (typeof managedRootId !== "string") return;
  if (!isCount(filesDiscovered)) return;
  const previous = entries.get(managedRootId);
  entries.set(managedRootId, {
    filesDiscovered,
    filesProcessed: isCount(filesProcessed) ? filesProcessed : (previous?.filesProcessed ?? null),
  });
  notify();
}

export function clearProgress(managedRootId: string): void {
  if (entries.delete(managedRootId)) notify();
}

export function subscribeProgress(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function readProgress(managedRootId: string): ProgressEntry | undefined {
  return entries.get(managedRootId);
}

export function startProgressListener(): void {
  if (listenerStarted) return;
  listenerStarted = true;
  listen("analysis-progress", recordProgress).catch((error: unknown) => {
    console.error("progress: could not listen to analysis-progress", error);
  });
}

export function useAnalysisProgress(managedRootId: string): ProgressEntry | undefined {
  const read = useCallback(() => readProgress(managedRootId), [managedRootId]);
  return useSyncExternalStore(subscribeProgress, read, read);
}

export function progressLabel(entry: ProgressEntry | undefined): string {
  if (!entry) return "Analizando…";
  if (entry.filesDiscovered >= LARGE_ANALYSIS_FILES) {
    return `${entry.filesDiscovered} archivos encontrados. El análisis puede tardar un poco más.`;
  }
  if (entry.filesProcessed !== null) {
    return `Analizando ${entry.filesProcessed} de ${entry.filesDiscovered} archivos…`;
  }
  return `${entry.filesDiscovered} archivos encontrados. Analizando…`;
}

/** Test support: forget every entry, subscriber and the started flag. */
export function resetProgressStoreForTests(): void {
  entries.clear();
  subscribers.clear();
  listenerStarted = false;
}
