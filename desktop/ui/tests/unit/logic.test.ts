import { afterEach, describe, expect, it } from "vitest";
import { formatActivityDate, n2, s } from "../../src/text/format";
import {
  emptyPlanDetail,
  groupPlanItems,
  moreFilesLine,
  organizeLabel,
  preparationDescription,
  selectAllState,
  selectedCountLine,
  stickyLine,
  toggleSelected,
  willMoveLine,
} from "../../src/screens/plan/planModel";
import { dismissNotice, isApplySettled, makeNotice, pushNotice, type ApplyNoticeEntry } from "../../src/app/notices";
import {
  clearProgress,
  progressLabel,
  readProgress,
  recordProgress,
  resetProgressStoreForTests,
  startProgressListener,
  subscribeProgress,
} from "../../src/progress/analysisProgressStore";
import { attention, batchResult, id, item } from "./fixtures";
import { installFakeBridge } from "./fakeBridge";
import { setBridgeTransport } from "../../src/platform/bridge";
import { batchUndoDescription } from "../../src/screens/HistoryScreens";
import { stepStates } from "../../src/app/App";

describe("plural forms", () => {
  it("s and n follow exactly one", () => {
    expect([s(0), s(1), s(2)]).toEqual(["s", "", "s"]);
    expect([n2(0), n2(1), n2(3)]).toEqual(["n", "", "n"]);
    expect(emptyPlanDetail(1)).toBe("1 archivo analizado, ninguno requiere una acción tuya ahora mismo.");
    expect(emptyPlanDetail(2)).toBe("2 archivos analizados, ninguno requiere una acción tuya ahora mismo.");
    expect(willMoveLine(1)).toBe("1 archivo se moverá · Puedes deshacer los cambios");
    expect(willMoveLine(4)).toBe("4 archivos se moverán · Puedes deshacer los cambios");
    expect([selectedCountLine(1), selectedCountLine(4)]).toEqual(["1 seleccionado", "4 seleccionados"]);
    expect([organizeLabel(1), organizeLabel(3)]).toEqual(["Organizar 1 archivo", "Organizar 3 archivos"]);
    expect(preparationDescription(1, 1)).toBe("VORLEN necesita crear 1 carpeta para organizar 1 archivo.");
    expect(preparationDescription(2, 5)).toBe("VORLEN necesita crear 2 carpetas para organizar 5 archivos.");
    expect(moreFilesLine(1)).toBe("y 1 archivos más.");
    expect(batchUndoDescription(1)).toBe(
      "1 archivo intentará volver a su ubicación anterior. VORLEN no sobrescribirá archivos existentes. Si alguno no puede recuperarse de forma segura, te lo indicará.",
    );
    expect(batchUndoDescription(3)).toMatch(/^3 archivos intentarán volver/);
  });

  it("sticky line", () => {
    expect(stickyLine("/d", 3, 0)).toBe("/d · 3 listos");
    expect(stickyLine(null, 1, 1)).toBe("Vista previa · 1 listo · 1 necesita atención");
    expect(stickyLine("/d", 0, 2)).toBe("/d · 0 listos · 2 necesitan atención");
  });
});

describe("formatActivityDate", () => {
  const now = new Date(2026, 11, 17, 15, 30);
  it("today, yesterday and long dates in local time", () => {
    expect(formatActivityDate(new Date(2026, 11, 17, 9, 5).toISOString(), now)).toBe("Hoy, 9:05");
    expect(formatActivityDate(new Date(2026, 11, 17, 0, 0).toISOString(), now)).toBe("Hoy, 0:00");
    expect(formatActivityDate(new Date(2026, 11, 16, 23, 59).toISOString(), now)).toBe("Ayer");
    expect(formatActivityDate(new Date(2026, 11, 15, 12, 0).toISOString(), now)).toBe("15 de diciembre de 2026");
    expect(formatActivityDate(new Date(2025, 0, 3, 12, 0).toISOString(), now)).toBe("3 de enero de 2025");
  });
  it("yesterday across a month and a year boundary", () => {
    const jan1 = new Date(2027, 0, 1, 8, 0);
    expect(formatActivityDate(new Date(2026, 11, 31, 22, 0).toISOString(), jan1)).toBe("Ayer");
  });
});

describe("plan grouping and selection", () => {
  it("groups by status and leaves out conflicts covered by an attention", () => {
    const items = [
      item(1, "ready"),
      item(2, "conflict"),
      item(3, "conflict"),
      item(4, "blocked"),
      item(5, "invalid"),
      item(6, "protected"),
      item(7, "no_action"),
      item(8, "skipped"),
      item(9, "review_required"),
    ];
    const groups = groupPlanItems(items, [attention("images", "Imágenes", [3])]);
    expect(groups.conflict.map((i) => i.actionId)).toEqual([id(2)]);
    expect(groups.blocked.map((i) => i.actionId)).toEqual([id(4)]);
    expect(groups.invalid.map((i) => i.actionId)).toEqual([id(5)]);
    expect(groups.protected.map((i) => i.actionId)).toEqual([id(6)]);
    expect(groups.noAction.map((i) => i.actionId)).toEqual([id(7), id(8)]);
  });

  it("select-all state counts only ids that are ready now", () => {
    expect(selectAllState([], ["a", "b"])).toBe(false);
    expect(selectAllState(["a"], ["a", "b"])).toBe("indeterminate");
    expect(selectAllState(["b", "a"], ["a", "b"])).toBe(true);
    expect(selectAllState(["x"], ["a", "b"])).toBe(false);
    expect(selectAllState(["x", "a", "b"], ["a", "b"])).toBe(true);
    expect(selectAllState([], [])).toBe(false);
  });

  it("toggling keeps insertion order", () => {
    expect(toggleSelected(toggleSelected(["a"], "b"), "a")).toEqual(["b"]);
    expect(toggleSelected(["b"], "a")).toEqual(["b", "a"]);
  });
});

describe("notices", () => {
  const settled = (i: number): ApplyNoticeEntry => makeNotice(`root-${i}`, { outcome: "ok", result: batchResult(1, 1) }, i);
  const unknown = (i: number): ApplyNoticeEntry => makeNotice(`u-${i}`, { outcome: "unknown_mutation_outcome" }, i);

  it("keeps five settled per kind, evicting the oldest settled one", () => {
    let list: ApplyNoticeEntry[] = [];
    for (let i = 0; i < 5; i += 1) list = pushNotice(list, settled(i), isApplySettled);
    expect(list).toHaveLength(5);
    const sixth = settled(5);
    list = pushNotice(list, sixth, isApplySettled);
    expect(list.map((e) => e.correlationId)).toEqual(["root-1", "root-2", "root-3", "root-4", "root-5"]);
  });

  it("never evicts unknown outcomes", () => {
    let list: ApplyNoticeEntry[] = [unknown(0), unknown(1)];
    for (let i = 0; i < 7; i += 1) list = pushNotice(list, settled(10 + i), isApplySettled);
    expect(list.filter((e) => e.correlationId.startsWith("u-"))).toHaveLength(2);
    expect(list.filter((e) => e.correlationId.startsWith("root-"))).toHaveLength(5);
    for (let i = 0; i < 8; i += 1) list = pushNotice(list, unknown(20 + i), isApplySettled);
    expect(list).toHaveLength(15);
  });

  it("dismiss removes by id", () => {
    const a = settled(1);
    const b = settled(2);
    expect(dismissNotice([a, b], a.id)).toEqual([b]);
  });
});

describe("step states", () => {
  it("plan and results", () => {
    expect(stepStates("plan", false)).toEqual(["done", "current", "upcoming"]);
    expect(stepStates("plan", true)).toEqual(["done", "pending", "upcoming"]);
    expect(stepStates("results", false)).toEqual(["done", "done", "current"]);
    expect(stepStates("roots", false)).toBeUndefined();
  });
});

describe("analysis progress store", () => {
  afterEach(() => {
    resetProgressStoreForTests();
    setBridgeTransport(null);
  });
  const A = "root-a";
  const B = "root-b";

  it("labels follow the events", () => {
    expect(progressLabel(readProgress(A))).toBe("Analizando…");
    recordProgress({ requestId: "r", managedRootId: A, filesDiscovered: 120, filesProcessed: null });
    expect(progressLabel(readProgress(A))).toBe("120 archivos encontrados. Analizando…");
    recordProgress({ requestId: "r", managedRootId: A, filesDiscovered: 120, filesProcessed: 100 });
    expect(progressLabel(readProgress(A))).toBe("Analizando 100 de 120 archivos…");
  });

  it("a null processed count keeps the previous one (never 'null archivos')", () => {
    recordProgress({ managedRootId: A, filesDiscovered: 600, filesProcessed: 250 });
    recordProgress({ managedRootId: A, filesDiscovered: 600, filesProcessed: null });
    expect(readProgress(A)).toEqual({ filesDiscovered: 600, filesProcessed: 250 });
    expect(progressLabel(readProgress(A))).toBe("Analizando 250 de 600 archivos…");
  });

  it("a null or missing discovered count is ignored", () => {
    recordProgress({ managedRootId: A, filesDiscovered: null, filesProcessed: 5 });
    recordProgress({ managedRootId: A, filesProcessed: 5 });
    expect(readProgress(A)).toBeUndefined();
    recordProgress({ managedRootId: A, filesDiscovered: 10, filesProcessed: 5 });
    recordProgress({ managedRootId: A, filesDiscovered: null, filesProcessed: null });
    expect(progressLabel(readProgress(A))).toBe("Analizando 5 de 10 archivos…");
  });

  it("large analyses hide the processed count from 1500 on", () => {
    recordProgress({ managedRootId: A, filesDiscovered: 1500, filesProcessed: 250 });
    expect(progressLabel(readProgress(A))).toBe("1500 archivos encontrados. El análisis puede tardar un poco más.");
    recordProgress({ managedRootId: B, filesDiscovered: 1499, filesProcessed: 250 });
    expect(progressLabel(readProgress(B))).toBe("Analizando 250 de 1499 archivos…");
  });

  it("folders keep separate entries; clearing notifies only when there was one", () => {
    let calls = 0;
    const unsubscribe = subscribeProgress(() => (calls += 1));
    recordProgress({ managedRootId: A, filesDiscovered: 3, filesProcessed: null });
    recordProgress({ managedRootId: B, filesDiscovered: 7, filesProcessed: 7 });
    expect(calls).toBe(2);
    clearProgress(A);
    expect(calls).toBe(3);
    clearProgress(A);
    expect(calls).toBe(3);
    expect(readProgress(B)).toEqual({ filesDiscovered: 7, filesProcessed: 7 });
    unsubscribe();
    recordProgress({ managedRootId: B, filesDiscovered: 8, filesProcessed: 8 });
    expect(calls).toBe(3);
  });

  it("the listener starts once and feeds the store", async () => {
    const bridge = installFakeBridge();
    startProgressListener();
    startProgressListener();
    await Promise.resolve();
    bridge.emit("analysis-progress", { requestId: "x", managedRootId: A, filesDiscovered: 2, filesProcessed: null });
    expect(readProgress(A)).toEqual({ filesDiscovered: 2, filesProcessed: null });
  });
});
