import { useCallback, useMemo, useSyncExternalStore } from "react";
import { useMutation, useQuery, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { desktopApi } from "./desktopApi";
import { refetchOnMountUnlessInvalidated } from "./queryClient";
import { clearProgress } from "../progress/analysisProgressStore";
import type {
  BatchApplyAnswer,
  DestinationSetupAnswer,
  Envelope,
  UndoBatchAnswer,
  UndoResultView,
} from "./types";

export const queryKeys = {
  managedRoots: ["managed-roots"] as const,
  history: ["history"] as const,
  recentHistory: ["history", "recent"] as const,
  batch: (batchId: string) => ["history", "batch", batchId] as const,
  analysis: (managedRootId: string) => ["analysis", managedRootId] as const,
  plan: (policyDecisionIds: readonly string[]) => ["plan", ...policyDecisionIds] as const,
};

/** A query answer whose envelope is not "ok": the query fails and keeps its last good answer. */
export class RefusedAnswerError extends Error {
  readonly envelope: Envelope;

  constructor(command: string, envelope: Envelope) {
    super(`${command} answered ${envelope.outcome}`);
    this.name = "RefusedAnswerError";
    this.envelope = envelope;
  }
}

/**
 * The registered folders. Only an "ok" answer becomes the query's data: a
 * refused refresh is an error, so the folder header and the history titles
 * keep reading the last list the agent gave.
 */
export function useManagedRoots() {
  return useQuery({
    queryKey: queryKeys.managedRoots,
    queryFn: async () => {
      const envelope = await desktopApi.managedRoots.list();
      if (envelope.outcome !== "ok") throw new RefusedAnswerError("managed_roots.list", envelope);
      return envelope;
    },
  });
}

export function useAddManagedRoot() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (path: string) => desktopApi.managedRoots.add(path),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: queryKeys.managedRoots });
    },
  });
}

export function useRemoveManagedRoot() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (managedRootId: string) => desktopApi.managedRoots.remove(managedRootId),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: queryKeys.managedRoots });
    },
  });
}

export function useRecentHistory() {
  return useQuery({
    queryKey: queryKeys.recentHistory,
    queryFn: () => desktopApi.history.listRecent(20),
  });
}

export function useBatchHistory(batchId: string | undefined) {
  return useQuery({
    queryKey: queryKeys.batch(batchId ?? ""),
    queryFn: () => desktopApi.history.getBatch(batchId as string, true),
    enabled: Boolean(batchId),
  });
}

export function useUndoTransaction(onDone: (transactionId: string, envelope: Envelope<UndoResultView>) => void) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (transactionId: string) => desktopApi.recovery.undoTransaction(transactionId),
    // Completion lives in the mutation's own options so it still runs after
    // the screen that started it has been left.
    onSuccess: (envelope, transactionId) => {
      void client.invalidateQueries({ queryKey: queryKeys.history });
      void client.invalidateQueries({ queryKey: queryKeys.managedRoots });
      onDone(transactionId, envelope);
    },
  });
}

export function useUndoBatch(onDone?: (batchId: string, envelope: Envelope<UndoBatchAnswer>) => void) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (batchId: string) => desktopApi.recovery.undoBatch(batchId),
    onSuccess: (envelope, batchId) => {
      void client.invalidateQueries({ queryKey: queryKeys.history });
      void client.invalidateQueries({ queryKey: queryKeys.managedRoots });
      onDone?.(batchId, envelope);
    },
  });
}

export function useAnalysis(managedRootId: string) {
  return useQuery({
    queryKey: queryKeys.analysis(managedRootId),
    queryFn: async () => {
      try {
        return await desktopApi.analysis.run(managedRootId);
      } finally {
        clearProgress(managedRootId);
      }
    },
    refetchOnMount: refetchOnMountUnlessInvalidated,
  });
}

/**
 * Hash of a key made only of texts: the same text the query cache's own hash
 * gives such a key, without its per-element walk. A plan key holds one id per
 * file and is hashed on every render of the plan screen.
 */
export function hashTextKey(queryKey: QueryKey): string {
  return JSON.stringify(queryKey);
}

export function usePlan(policyDecisionIds: readonly string[]) {
  const queryKey = useMemo(() => queryKeys.plan(policyDecisionIds), [policyDecisionIds]);
  return useQuery({
    queryKey,
    queryKeyHashFn: hashTextKey,
    queryFn: () => desktopApi.plan.create([...policyDecisionIds]),
    enabled: policyDecisionIds.length > 0,
    refetchOnMount: refetchOnMountUnlessInvalidated,
  });
}

export function useReviewActions(policyDecisionIds: readonly string[]) {
  const client = useQueryClient();
  const refresh = async () => {
    await client.invalidateQueries({ queryKey: queryKeys.plan(policyDecisionIds) });
  };
  const approve = useMutation({
    mutationFn: (policyDecisionId: string) => desktopApi.review.approve(policyDecisionId),
    onSuccess: refresh,
  });
  const skip = useMutation({
    mutationFn: (policyDecisionId: string) => desktopApi.review.skip(policyDecisionId),
    onSuccess: refresh,
  });
  return { approve, skip };
}

export function useApplyItems(onDone: (envelope: Envelope<BatchApplyAnswer>) => void) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (policyDecisionIds: string[]) => desktopApi.apply.items(policyDecisionIds),
    onSuccess: (envelope) => {
      void client.invalidateQueries({ queryKey: queryKeys.managedRoots });
      void client.invalidateQueries({ queryKey: queryKeys.history });
      onDone(envelope);
    },
  });
}

export function usePrepareDestinations(
  managedRootId: string,
  policyDecisionIds: readonly string[],
  onDone: (envelope: Envelope<DestinationSetupAnswer>) => void,
) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (destinationCategories: string[]) =>
      desktopApi.destinationSetup.prepare(managedRootId, destinationCategories),
    onSuccess: async (envelope) => {
      // Mark only: the user decides when to analyse again.
      await client.invalidateQueries({ queryKey: queryKeys.analysis(managedRootId), refetchType: "none" });
      await client.invalidateQueries({ queryKey: queryKeys.plan(policyDecisionIds), refetchType: "none" });
      onDone(envelope);
    },
  });
}

/**
 * Whether the cached query of exactly this key (texts only) is marked
 * invalid; re-read on every cache change by a direct lookup of its hash.
 */
export function useQueryInvalidated(queryKey: QueryKey): boolean {
  const client = useQueryClient();
  const cache = client.getQueryCache();
  const hash = hashTextKey(queryKey);
  const subscribe = useCallback((callback: () => void) => cache.subscribe(callback), [cache]);
  const read = useCallback(() => cache.get(hash)?.state.isInvalidated ?? false, [cache, hash]);
  return useSyncExternalStore(subscribe, read, read);
}
