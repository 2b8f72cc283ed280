import { afterEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import {
  createHttpTransport,
  createWebkitTransport,
  invoke,
  setBridgeTransport,
  unwrapReply,
} from "../../src/platform/bridge";
import { desktopApi, desktopCall } from "../../src/api/desktopApi";
import type {
  AnalysisAnswer,
  BatchApplyAnswer,
  BatchDetailAnswer,
  DestinationSetupAnswer,
  Envelope,
  ManagedRootListView,
  ManagedRootView,
  PlanAnswer,
  RecentHistoryView,
  RemoveManagedRootResultView,
  ReviewActionResultView,
  UndoBatchAnswer,
  UndoResultView,
} from "../../src/api/types";
import { installFakeBridge } from "./fakeBridge";

afterEach(() => {
  setBridgeTransport(null);
  vi.unstubAllGlobals();
  delete (globalThis as { __vorlenBridgeEmit?: unknown }).__vorlenBridgeEmit;
});

describe("reply unwrapping", () => {
  it("reads JSON text and objects, rejects refusals with the shell's text", () => {
    expect(unwrapReply('{"ok":true,"value":{"a":1}}')).toEqual({ a: 1 });
    expect(unwrapReply({ ok: true })).toBeNull();
    expect(() => unwrapReply('{"ok":false,"error":"command not allowed: x"}')).toThrow("command not allowed: x");
    expect(() => unwrapReply("not json")).toThrow(/not JSON/);
    expect(() => unwrapReply({ value: 1 })).toThrow(/malformed/);
  });
});

describe("webkit transport", () => {
  it("posts {cmd,args} and parses the JSON text reply", async () => {
    const postMessage = vi.fn(async () => '{"ok":true,"value":{"outcome":"ok","result":{"roots":[]}}}');
    const transport = createWebkitTransport({ postMessage });
    await expect(transport.invoke("desktop_call", { command: "managed_roots.list", params: {} })).resolves.toEqual({
      outcome: "ok",
      result: { roots: [] },
    });
    expect(postMessage).toHaveBeenCalledWith({ cmd: "desktop_call", args: { command: "managed_roots.list", params: {} } });
  });

  it("delivers emitted events only to listened names, with the payload parsed as data", async () => {
    const postMessage = vi.fn(async () => '{"ok":true,"value":null}');
    const transport = createWebkitTransport({ postMessage });
    const emit = (globalThis as unknown as { __vorlenBridgeEmit: (n: string, p: string) => void }).__vorlenBridgeEmit;
    const seen: unknown[] = [];
    emit("analysis-progress", '{"filesDiscovered":1}');
    const unlisten = await transport.listen("analysis-progress", (p) => seen.push(p));
    expect(postMessage).toHaveBeenCalledWith({ cmd: "plugin:event|listen", args: { event: "analysis-progress" } });
    emit("other", '{"x":1}');
    emit("analysis-progress", "{not json");
    emit("analysis-progress", '{"filesDiscovered":2,"text":"</script><script>alert(1)</script>"}');
    expect(seen).toEqual([{ filesDiscovered: 2, text: "</script><script>alert(1)</script>" }]);
    unlisten();
    emit("analysis-progress", '{"filesDiscovered":3}');
    expect(seen).toHaveLength(1);
  });

  it("a refused listen still keeps the local registration", async () => {
    const transport = createWebkitTransport({ postMessage: async () => '{"ok":false,"error":"no"}' });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await transport.listen("analysis-progress", (p) => seen.push(p));
    (globalThis as unknown as { __vorlenBridgeEmit: (n: string, p: string) => void }).__vorlenBridgeEmit(
      "analysis-progress",
      "1",
    );
    expect(seen).toEqual([1]);
    errors.mockRestore();
  });
});

describe("http transport", () => {
  it("posts to /__bridge/invoke and rejects the shell's refusal", async () => {
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      const reply = body.cmd === "desktop_call" ? { ok: true, value: { outcome: "retryable_interrupted" } } : { ok: false, error: "unknown framework command" };
      return new Response(JSON.stringify(reply), { status: 200 });
    });
    vi.stubGlobal("fetch", fetchMock);
    const transport = createHttpTransport();
    await expect(transport.invoke("desktop_call", { command: "x", params: {} })).resolves.toEqual({
      outcome: "retryable_interrupted",
    });
    expect(fetchMock.mock.calls[0][0]).toBe("/__bridge/invoke");
    await expect(transport.invoke("plugin:window|set_title", {})).rejects.toThrow("unknown framework command");
  });
});

describe("http transport events", () => {
  it("asks the shell to relay the event and dispatches stream messages by name", async () => {
    const sources: { url: string; onmessage: ((m: MessageEvent) => void) | null }[] = [];
    class FakeEventSource {
      onmessage: ((m: MessageEvent) => void) | null = null;
      constructor(readonly url: string) {
        sources.push(this);
      }
    }
    vi.stubGlobal("EventSource", FakeEventSource);
    const bodies: unknown[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        bodies.push(JSON.parse(String(init.body)));
        return new Response('{"ok":true,"value":0}', { status: 200 });
      }),
    );
    const transport = createHttpTransport();
    const seen: unknown[] = [];
    await transport.listen("analysis-progress", (p) => seen.push(p));
    expect(bodies).toEqual([{ cmd: "plugin:event|listen", args: { event: "analysis-progress" } }]);
    expect(sources.map((s) => s.url)).toEqual(["/__bridge/events"]);
    const send = (data: string) => sources[0].onmessage?.({ data } as MessageEvent);
    send('{"event":"analysis-progress","payload":{"filesDiscovered":4}}');
    send('{"event":"updater-download","payload":{"event":"Finished"}}');
    send("garbage");
    expect(seen).toEqual([{ filesDiscovered: 4 }]);
  });
});

describe("desktopCall and desktopApi", () => {
  it("sends the agent command names and params of the table", async () => {
    const bridge = installFakeBridge();
    for (const command of [
      "managed_roots.add",
      "managed_roots.remove",
      "managed_roots.list",
      "analysis.run",
      "plan.create",
      "review.approve",
      "review.skip",
      "apply.items",
      "history.get_batch",
      "history.list_recent",
      "recovery.undo_transaction",
      "recovery.undo_batch",
      "destination_setup.prepare",
    ]) {
      bridge.on(command, { outcome: "ok", result: null });
    }
    await desktopApi.managedRoots.add("/home/ana/Descargas");
    await desktopApi.managedRoots.remove("r1");
    await desktopApi.managedRoots.list();
    await desktopApi.analysis.run("r1");
    await desktopApi.plan.create(["a", "b"]);
    await desktopApi.review.approve("d1");
    await desktopApi.review.skip("d2");
    await desktopApi.apply.items(["a"]);
    await desktopApi.history.getBatch("b1");
    await desktopApi.history.listRecent();
    await desktopApi.recovery.undoTransaction("t1");
    await desktopApi.recovery.undoBatch("b1");
    await desktopApi.destinationSetup.prepare("r1", ["images", "documents"]);
    expect(bridge.agentCalls()).toEqual([
      { command: "managed_roots.add", params: { path: "/home/ana/Descargas" } },
      { command: "managed_roots.remove", params: { managedRootId: "r1" } },
      { command: "managed_roots.list", params: {} },
      { command: "analysis.run", params: { managedRootId: "r1" } },
      { command: "plan.create", params: { policyDecisionIds: ["a", "b"] } },
      { command: "review.approve", params: { policyDecisionId: "d1" } },
      { command: "review.skip", params: { policyDecisionId: "d2" } },
      { command: "apply.items", params: { policyDecisionIds: ["a"] } },
      { command: "history.get_batch", params: { batchId: "b1", includeItems: false } },
      { command: "history.list_recent", params: { limit: 20 } },
      { command: "recovery.undo_transaction", params: { transactionId: "t1" } },
      { command: "recovery.undo_batch", params: { batchId: "b1" } },
      { command: "destination_setup.prepare", params: { managedRootId: "r1", destinationCategories: ["images", "documents"] } },
    ]);
  });

  it("each entry answers with its command's envelope type, so no caller names it", () => {
    // Checked by the type check; a wrong or missing answer type fails there.
    expectTypeOf(desktopApi.managedRoots.add).returns.resolves.toEqualTypeOf<Envelope<ManagedRootView>>();
    expectTypeOf(desktopApi.managedRoots.remove).returns.resolves.toEqualTypeOf<Envelope<RemoveManagedRootResultView>>();
    expectTypeOf(desktopApi.managedRoots.list).returns.resolves.toEqualTypeOf<Envelope<ManagedRootListView>>();
    expectTypeOf(desktopApi.analysis.run).returns.resolves.toEqualTypeOf<Envelope<AnalysisAnswer>>();
    expectTypeOf(desktopApi.plan.create).returns.resolves.toEqualTypeOf<Envelope<PlanAnswer>>();
    expectTypeOf(desktopApi.review.approve).returns.resolves.toEqualTypeOf<Envelope<ReviewActionResultView>>();
    expectTypeOf(desktopApi.review.skip).returns.resolves.toEqualTypeOf<Envelope<ReviewActionResultView>>();
    expectTypeOf(desktopApi.apply.items).returns.resolves.toEqualTypeOf<Envelope<BatchApplyAnswer>>();
    expectTypeOf(desktopApi.history.getBatch).returns.resolves.toEqualTypeOf<Envelope<BatchDetailAnswer>>();
    expectTypeOf(desktopApi.history.listRecent).returns.resolves.toEqualTypeOf<Envelope<RecentHistoryView>>();
    expectTypeOf(desktopApi.recovery.undoTransaction).returns.resolves.toEqualTypeOf<Envelope<UndoResultView>>();
    expectTypeOf(desktopApi.recovery.undoBatch).returns.resolves.toEqualTypeOf<Envelope<UndoBatchAnswer>>();
    expectTypeOf(desktopApi.destinationSetup.prepare).returns.resolves.toEqualTypeOf<Envelope<DestinationSetupAnswer>>();
    expectTypeOf(desktopCall<"history.get_batch">).returns.resolves.toEqualTypeOf<Envelope<BatchDetailAnswer>>();
  });

  it("an envelope given as JSON text is read the same; a refused call rejects", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", '{"outcome":"transport_unavailable","message":"sidecar is not active"}');
    await expect(desktopCall("managed_roots.list", {})).resolves.toEqual({
      outcome: "transport_unavailable",
      message: "sidecar is not active",
    });
    bridge.on("analysis.run", () => {
      throw new Error("refused");
    });
    await expect(desktopCall("analysis.run", {})).rejects.toThrow("refused");
  });

  it("pickFolder: one path text or nothing", async () => {
    const bridge = installFakeBridge();
    bridge.onFramework("plugin:dialog|open", "/home/ana/Fotos", null, ["/a", "/b"]);
    await expect(desktopApi.pickFolder()).resolves.toBe("/home/ana/Fotos");
    await expect(desktopApi.pickFolder()).resolves.toBeUndefined();
    await expect(desktopApi.pickFolder()).resolves.toBeUndefined();
    expect(bridge.calls[0]).toEqual({ cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } });
  });

  it("the module-level invoke uses the injected transport", async () => {
    const bridge = installFakeBridge();
    bridge.onFramework("plugin:process|restart", null);
    await invoke("plugin:process|restart", {});
    expect(bridge.calls).toEqual([{ cmd: "plugin:process|restart", args: {} }]);
  });
});
