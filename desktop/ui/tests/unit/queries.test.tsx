import { afterEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { createQueryClient } from "../../src/api/queryClient";
import {
  queryKeys,
  useAddManagedRoot,
  useAnalysis,
  useApplyItems,
  useManagedRoots,
  usePlan,
  usePrepareDestinations,
  useReviewActions,
} from "../../src/api/hooks";
import { setBridgeTransport } from "../../src/platform/bridge";
import { readProgress, recordProgress, resetProgressStoreForTests } from "../../src/progress/analysisProgressStore";
import { deferred, installFakeBridge, ok } from "./fakeBridge";
import { analysis, plan, item, ROOT_ID } from "./fixtures";
import { wrapperFor } from "./render";

afterEach(() => {
  setBridgeTransport(null);
  resetProgressStoreForTests();
});

describe("query client settings", () => {
  it("never retries and has no freshness period", async () => {
    const bridge = installFakeBridge();
    let calls = 0;
    bridge.on("managed_roots.list", () => {
      calls += 1;
      throw new Error("refused");
    });
    const client = createQueryClient();
    const { result } = renderHook(() => useManagedRoots(), { wrapper: wrapperFor(client) });
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(calls).toBe(1);
    expect(client.getDefaultOptions().queries).toMatchObject({ retry: false, refetchOnWindowFocus: false, staleTime: 0 });
    expect(client.getDefaultOptions().mutations).toMatchObject({ retry: false });
  });

  it("ordinary queries refetch on each mount; an invalidated analysis does not", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("analysis.run", ok(analysis(2)));
    const client = createQueryClient();
    const wrapper = wrapperFor(client);

    const roots1 = renderHook(() => useManagedRoots(), { wrapper });
    await waitFor(() => expect(roots1.result.current.isSuccess).toBe(true));
    roots1.unmount();
    const roots2 = renderHook(() => useManagedRoots(), { wrapper });
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2));
    roots2.unmount();

    const a1 = renderHook(() => useAnalysis(ROOT_ID), { wrapper });
    await waitFor(() => expect(a1.result.current.isSuccess).toBe(true));
    a1.unmount();
    const a2 = renderHook(() => useAnalysis(ROOT_ID), { wrapper });
    await waitFor(() => expect(bridge.agentCalls("analysis.run")).toHaveLength(2));
    await waitFor(() => expect(a2.result.current.isFetching).toBe(false));
    a2.unmount();

    await act(() => client.invalidateQueries({ queryKey: queryKeys.analysis(ROOT_ID), refetchType: "none" }));
    const a3 = renderHook(() => useAnalysis(ROOT_ID), { wrapper });
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.agentCalls("analysis.run")).toHaveLength(2);
    expect(a3.result.current.data).toEqual(ok(analysis(2)));
  });

  it("analysis clears the folder's progress when its call settles, also when it fails", async () => {
    const bridge = installFakeBridge();
    const pending = deferred<unknown>();
    bridge.on("analysis.run", () => pending.promise);
    const client = createQueryClient();
    const { result } = renderHook(() => useAnalysis(ROOT_ID), { wrapper: wrapperFor(client) });
    await waitFor(() => expect(bridge.agentCalls("analysis.run")).toHaveLength(1));
    recordProgress({ managedRootId: ROOT_ID, filesDiscovered: 3, filesProcessed: null });
    expect(readProgress(ROOT_ID)).toBeDefined();
    pending.reject(new Error("refused"));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(readProgress(ROOT_ID)).toBeUndefined();
  });
});

describe("invalidation rules", () => {
  it("destination setup marks analysis and plan invalid without fetching them, then calls onDone", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", ok(analysis(1)));
    bridge.on("plan.create", ok(plan([item(1, "conflict")])));
    bridge.on("destination_setup.prepare", { outcome: "unknown_mutation_outcome" });
    const client = createQueryClient();
    const wrapper = wrapperFor(client);
    const ids = analysis(1).items.map((i) => i.policyDecisionId);
    const a = renderHook(() => useAnalysis(ROOT_ID), { wrapper });
    const p = renderHook(() => usePlan(ids), { wrapper });
    await waitFor(() => expect(p.result.current.isSuccess && a.result.current.isSuccess).toBe(true));
    const done: unknown[] = [];
    const m = renderHook(() => usePrepareDestinations(ROOT_ID, ids, (e) => done.push(e)), { wrapper });
    await act(async () => {
      await m.result.current.mutateAsync(["images"]);
    });
    expect(done).toEqual([{ outcome: "unknown_mutation_outcome" }]);
    expect(client.getQueryState(queryKeys.analysis(ROOT_ID))?.isInvalidated).toBe(true);
    expect(client.getQueryState(queryKeys.plan(ids))?.isInvalidated).toBe(true);
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.agentCalls("analysis.run")).toHaveLength(1);
    expect(bridge.agentCalls("plan.create")).toHaveLength(1);
    expect(bridge.agentCalls("destination_setup.prepare")[0].params).toEqual({
      managedRootId: ROOT_ID,
      destinationCategories: ["images"],
    });
  });

  it("a review invalidates the plan on screen and leaves a shorter cached plan alone", async () => {
    const bridge = installFakeBridge();
    bridge.on("review.approve", ok({ policyDecisionId: "a", status: "succeeded", message: null }));
    const client = createQueryClient();
    client.setQueryData(["plan", "a", "b", "c"], ok(plan([])));
    client.setQueryData(["plan", "a", "b"], ok(plan([])));
    const { result } = renderHook(() => useReviewActions(["a", "b", "c"]), { wrapper: wrapperFor(client) });
    await act(async () => {
      await result.current.approve.mutateAsync("a");
    });
    expect(bridge.agentCalls("review.approve")[0].params).toEqual({ policyDecisionId: "a" });
    expect(client.getQueryState(["plan", "a", "b", "c"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["plan", "a", "b"])?.isInvalidated).toBe(false);
  });

  it("a failure envelope still invalidates; a rejected call invalidates nothing and calls no callback", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("managed_roots.add", { outcome: "unknown_mutation_outcome" }, () => {
      throw new Error("refused");
    });
    const client = createQueryClient();
    const wrapper = wrapperFor(client);
    renderHook(() => useManagedRoots(), { wrapper });
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(1));
    const add = renderHook(() => useAddManagedRoot(), { wrapper });
    await act(async () => {
      await add.result.current.mutateAsync("/x");
    });
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2));
    await act(async () => {
      await add.result.current.mutateAsync("/y").catch(() => undefined);
    });
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2);
  });

  it("the apply completion callback fires after the screen that started it unmounted", async () => {
    const bridge = installFakeBridge();
    const pending = deferred<unknown>();
    bridge.on("apply.items", () => pending.promise);
    const client = createQueryClient();
    const done: unknown[] = [];
    const hook = renderHook(() => useApplyItems((e) => done.push(e)), { wrapper: wrapperFor(client) });
    act(() => hook.result.current.mutate(["a", "b"]));
    await waitFor(() => expect(bridge.agentCalls("apply.items")).toHaveLength(1));
    hook.unmount();
    pending.resolve({ outcome: "unknown_mutation_outcome" });
    await waitFor(() => expect(done).toEqual([{ outcome: "unknown_mutation_outcome" }]));
  });
});
