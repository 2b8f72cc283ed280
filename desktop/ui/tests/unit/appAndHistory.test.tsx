import { afterEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App } from "../../src/app/App";
import { UpdaterContext } from "../../src/app/UpdateBanner";
import { ApplyResultsScreen } from "../../src/screens/ApplyResultsScreen";
import { HistoryDetailScreen, HistoryScreen } from "../../src/screens/HistoryScreens";
import { setBridgeTransport } from "../../src/platform/bridge";
import type { UpdaterPlatform } from "../../src/platform/updater";
import { resetProgressStoreForTests } from "../../src/progress/analysisProgressStore";
import { deferred, installFakeBridge, ok } from "./fakeBridge";
import { analysis, attention, batchEntry, batchResult, historyItem, id, item, msg, plan, root, OTHER_ROOT_ID } from "./fixtures";
import { renderWithClient } from "./render";

afterEach(() => {
  setBridgeTransport(null);
  resetProgressStoreForTests();
});

const noUpdates: UpdaterPlatform = {
  check: async () => null,
  downloadAndInstall: async () => undefined,
  close: async () => undefined,
  restart: async () => undefined,
};

function renderApp() {
  return renderWithClient(
    <UpdaterContext.Provider value={noUpdates}>
      <App />
    </UpdaterContext.Provider>,
  );
}

describe("App shell", () => {
  it("starts on the folders view with Carpetas marked; history detail marks Historial", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.list_recent", ok({ rows: [batchEntry(null)] }));
    bridge.on("history.get_batch", ok(batchEntry([historyItem(1)])));
    renderApp();
    const nav = screen.getByRole("navigation", { name: "Navegación principal" });
    expect(within(nav).getByRole("button", { name: "Carpetas" })).toHaveAttribute("aria-current", "page");
    expect(await screen.findByRole("heading", { name: "Carpetas que VORLEN puede organizar" })).toBeInTheDocument();
    await userEvent.click(within(nav).getByRole("button", { name: "Historial" }));
    await userEvent.click(await screen.findByRole("button", { name: "Ver detalles" }));
    expect(await screen.findByRole("button", { name: "← Historial" })).toBeInTheDocument();
    expect(within(nav).getByRole("button", { name: "Historial" })).toHaveAttribute("aria-current", "page");
    expect(within(nav).getByRole("button", { name: "Carpetas" })).not.toHaveAttribute("aria-current");
  });

  it("folder header on the plan of a registered folder; the results view follows a finished batch", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("analysis.run", ok(analysis(2)));
    bridge.on("plan.create", ok(plan([item(1, "ready"), item(2, "ready")])));
    bridge.on("apply.items", ok(batchResult(2, 3)));
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    const header = await screen.findByTestId("folder-header");
    expect(within(header).getByText("/home/ana/Descargas")).toBeInTheDocument();
    expect(header.querySelector('[data-state="current"]')).toHaveTextContent("Revisar");
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar todos los listos" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 2 archivos" }));
    expect(await screen.findByRole("heading", { name: "Resultado" })).toBeInTheDocument();
    const steps = screen.getByTestId("folder-header").querySelectorAll("li");
    expect([...steps].map((s) => s.getAttribute("data-state"))).toEqual(["done", "done", "current"]);
    expect(screen.getByText("2 de 3 archivos se organizaron")).toBeInTheDocument();
  });

  it("the folder header goes when the folder is no longer in the list", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }), ok({ roots: [] }));
    bridge.on("analysis.run", ok(analysis(1)));
    bridge.on("plan.create", ok(plan([item(1, "ready")])));
    bridge.on("apply.items", ok({ outcome: "managed_root_unavailable", message: msg("La carpeta ya no está", "", "error") }));
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    expect(await screen.findByTestId("folder-header")).toBeInTheDocument();
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    expect(await screen.findByText("La carpeta ya no está")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByTestId("folder-header")).toBeNull());
  });

  it("a refused folder-list refresh keeps the folder header and the history titles on the last good list", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }), { outcome: "product_error", kind: "x", code: "y", message: "rechazado" });
    bridge.on("analysis.run", ok(analysis(1)));
    bridge.on("plan.create", ok(plan([item(1, "ready")])));
    bridge.on("history.list_recent", ok({ rows: [batchEntry(null)] }));
    const { client } = renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    expect(await screen.findByTestId("folder-header")).toHaveTextContent("/home/ana/Descargas");
    await act(() => client.invalidateQueries({ queryKey: ["managed-roots"] }));
    expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2);
    expect(screen.getByTestId("folder-header")).toHaveTextContent("/home/ana/Descargas");
    await userEvent.click(screen.getByRole("button", { name: "Historial" }));
    const list = await screen.findByRole("list", { name: "Operaciones recientes" });
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(3));
    expect(within(list).getByText("/home/ana/Descargas")).toBeInTheDocument();
    expect(within(list).queryByText("Operación")).toBeNull();
    // The folders screen still reports the refusal rather than the old list.
    await userEvent.click(screen.getByRole("button", { name: "Carpetas" }));
    expect(await screen.findByText("No pudimos cargar tus carpetas en este momento.")).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Carpetas administradas" })).toBeNull();
  });

  it("a batch that answers on the history screen becomes a notice that opens the results", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("analysis.run", ok(analysis(1)));
    bridge.on("plan.create", ok(plan([item(1, "ready")])));
    bridge.on("history.list_recent", ok({ rows: [] }));
    const run = deferred<unknown>();
    bridge.on("apply.items", () => run.promise);
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    await userEvent.click(screen.getByRole("button", { name: "Historial" }));
    expect(await screen.findByText("Aún no hay actividad")).toBeInTheDocument();
    run.resolve(ok(batchResult(1, 1)));
    const notices = await screen.findByRole("region", { name: "Avisos de organización" });
    expect(within(notices).getByText("Organización terminada")).toBeInTheDocument();
    expect(within(notices).getByText("Organizamos tus archivos")).toBeInTheDocument();
    await userEvent.click(within(notices).getByRole("button", { name: "Ver resultado" }));
    expect(await screen.findByRole("heading", { name: "Resultado" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Avisos de organización" })).toBeNull();
  });

  it("a lost batch while elsewhere gives an attention notice leading to the history", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("analysis.run", ok(analysis(1)));
    bridge.on("plan.create", ok(plan([item(1, "ready")])));
    bridge.on("history.list_recent", ok({ rows: [] }));
    const run = deferred<unknown>();
    bridge.on("apply.items", () => run.promise);
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    await userEvent.click(screen.getByRole("button", { name: "Carpetas" }));
    run.resolve({ outcome: "unknown_mutation_outcome" });
    const notices = await screen.findByRole("region", { name: "Avisos de organización" });
    expect(within(notices).getByText("No pudimos confirmar si la operación terminó.")).toBeInTheDocument();
    expect(
      within(notices).getByText("Revisa el historial para confirmar qué se organizó antes de intentarlo de nuevo."),
    ).toBeInTheDocument();
    await userEvent.click(within(notices).getByRole("button", { name: "Ver historial" }));
    expect(await screen.findByText("Aún no hay actividad")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Avisos de organización" })).toBeNull();
  });
});

describe("sidebar: choosing the screen already shown loads it again", () => {
  const sidebarButton = (name: string) =>
    within(screen.getByRole("navigation", { name: "Navegación principal" })).getByRole("button", { name });
  const lostBridge = () => {
    throw new Error("bridge: HTTP 502");
  };

  it.each([
    ["history refused", "Historial", "history.list_recent", { outcome: "retryable_interrupted" }, "No pudimos cargar el historial en este momento.", "Operaciones recientes"],
    ["history call failed", "Historial", "history.list_recent", lostBridge, "No pudimos cargar el historial en este momento.", "Operaciones recientes"],
    ["folders refused", "Carpetas", "managed_roots.list", { outcome: "transport_unavailable", message: "agent not running" }, "No pudimos cargar tus carpetas en este momento.", "Carpetas administradas"],
  ] as const)("%s: clicking its entry again asks again and shows the answer", async (_, entry, command, failure, failedText, loadedList) => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("history.list_recent", ok({ rows: [batchEntry(null)] }));
    bridge.on(command, failure, command === "managed_roots.list" ? ok({ roots: [root()] }) : ok({ rows: [batchEntry(null)] }));
    renderApp();
    if (entry === "Historial") await userEvent.click(sidebarButton("Historial"));
    expect(await screen.findByText(failedText)).toBeInTheDocument();
    await userEvent.click(sidebarButton(entry));
    const list = await screen.findByRole("list", { name: loadedList });
    expect(within(list).getByText("/home/ana/Descargas")).toBeInTheDocument();
    expect(screen.queryByText(failedText)).toBeNull();
    expect(bridge.agentCalls(command)).toHaveLength(2);
  });

  it("a click while the history is being asked for asks nothing more; from a batch's detail it opens the list", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    const retry = deferred<unknown>();
    bridge.on("history.list_recent", { outcome: "retryable_interrupted" }, () => retry.promise, ok({ rows: [batchEntry(null)] }));
    bridge.on("history.get_batch", ok(batchEntry([historyItem(1)])));
    renderApp();
    await userEvent.click(sidebarButton("Historial"));
    expect(await screen.findByText("No pudimos cargar el historial en este momento.")).toBeInTheDocument();
    await userEvent.click(sidebarButton("Historial"));
    await userEvent.click(sidebarButton("Historial"));
    expect(bridge.agentCalls("history.list_recent")).toHaveLength(2);
    retry.resolve(ok({ rows: [batchEntry(null)] }));
    await userEvent.click(await screen.findByRole("button", { name: "Ver detalles" }));
    expect(await screen.findByText("file1.pdf")).toBeInTheDocument();
    await userEvent.click(sidebarButton("Historial"));
    expect(await screen.findByRole("list", { name: "Operaciones recientes" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "← Historial" })).toBeNull();
  });
});

describe("destination setup notices", () => {
  it("no notice while on the folder's plan; a notice leading back to it when answered elsewhere", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("analysis.run", ok(analysis(2)));
    bridge.on("plan.create", ok(plan([item(1, "ready"), item(2, "conflict")], [attention("images", "Imagen", [2])])));
    bridge.on("history.list_recent", ok({ rows: [] }));
    const setupOk = ok({
      outcome: "ok",
      items: [{ destinationCategory: "images", categoryLabel: "Imágenes", message: msg("Carpeta creada", "", "info") }],
      summaryMessage: msg("Preparamos 1 carpeta", "", "info"),
    });
    const second = deferred<unknown>();
    bridge.on("destination_setup.prepare", setupOk, () => second.promise);
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    await userEvent.click(await screen.findByRole("button", { name: "Preparar carpeta" }));
    expect(await screen.findByText("Imágenes — Carpeta creada")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Avisos de organización" })).toBeNull();

    await userEvent.click(screen.getAllByRole("button", { name: "Analizar de nuevo" })[0]);
    await userEvent.click(await screen.findByRole("button", { name: "Preparar carpeta" }));
    await userEvent.click(screen.getByRole("button", { name: "Historial" }));
    second.resolve(setupOk);
    const notices = await screen.findByRole("region", { name: "Avisos de organización" });
    expect(within(notices).getByText("VORLEN terminó de preparar carpetas")).toBeInTheDocument();
    expect(within(notices).getByText("Preparamos 1 carpeta")).toBeInTheDocument();
    await userEvent.click(within(notices).getByRole("button", { name: "Ir a la carpeta" }));
    expect(await screen.findByRole("heading", { name: "Plan de Organización" })).toBeInTheDocument();
  });
});

describe("results screen", () => {
  it("buttons by case", async () => {
    const names = () => screen.getAllByRole("button").filter((b) => b.textContent !== "Ver detalles").map((b) => [b.textContent, b.className.includes("primary")]);
    const view = renderWithClient(<ApplyResultsScreen result={batchResult(2, 3)} onViewHistory={vi.fn()} onDone={vi.fn()} onReanalyze={vi.fn()} />);
    expect(screen.getByText("2 de 3 archivos se organizaron")).toBeInTheDocument();
    expect(names()).toEqual([["Analizar de nuevo", true], ["Ver historial", false], ["Volver a la carpeta", false]]);
    view.unmount();
    const v2 = renderWithClient(<ApplyResultsScreen result={batchResult(3, 3)} onViewHistory={vi.fn()} onDone={vi.fn()} onReanalyze={vi.fn()} />);
    expect(names()).toEqual([["Ver historial", true], ["Analizar de nuevo", false], ["Volver a la carpeta", false]]);
    v2.unmount();
    renderWithClient(<ApplyResultsScreen result={batchResult(0, 0, null)} onViewHistory={vi.fn()} onDone={vi.fn()} />);
    expect(names()).toEqual([["Volver a la carpeta", true], ["Ver historial", false]]);
  });

  it("a batch that did not organise everything has its summary brought into view and focused; a full one does not", async () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    try {
      const view = renderWithClient(<ApplyResultsScreen result={batchResult(2, 3)} onViewHistory={vi.fn()} onDone={vi.fn()} />);
      const partial = screen.getByText("Organizamos tus archivos").closest('[role="status"]');
      await waitFor(() => expect(partial).toHaveFocus());
      expect(scrolled.mock.contexts).toContain(partial);
      view.unmount();
      scrolled.mockClear();
      renderWithClient(<ApplyResultsScreen result={batchResult(3, 3)} onViewHistory={vi.fn()} onDone={vi.fn()} />);
      expect(screen.getByText("Organizamos tus archivos").closest('[role="status"]')).not.toHaveFocus();
      expect(scrolled).not.toHaveBeenCalled();
    } finally {
      scrolled.mockRestore();
    }
  });

  it("lists processed files with 'Archivo' for a missing name", async () => {
    renderWithClient(<ApplyResultsScreen result={batchResult(2, 2)} onViewHistory={vi.fn()} onDone={vi.fn()} />);
    await userEvent.click(screen.getByRole("button", { name: "Ver detalles" }));
    const list = screen.getByRole("list", { name: "Archivos procesados" });
    expect(within(list).getAllByRole("listitem")[0]).toHaveTextContent("Archivo — Organizado. Movido a Documentos");
  });
});

describe("history", () => {
  it("names a batch by its folder or 'Operación'; unavailable rows show only their message", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on(
      "history.list_recent",
      ok({
        rows: [
          batchEntry(null, { batchId: id(1) }),
          batchEntry(null, { batchId: id(2), managedRootId: OTHER_ROOT_ID, startedAt: "2024-03-01T09:30:00Z" }),
          { rowType: "unavailable", batchId: id(3), message: msg("No pudimos leer esta operación", "Detalle", "error") },
        ],
      }),
    );
    const onOpen = vi.fn();
    renderWithClient(<HistoryScreen onOpenBatch={onOpen} onChooseAnotherFolder={vi.fn()} />);
    const list = await screen.findByRole("list", { name: "Operaciones recientes" });
    const rows = within(list).getAllByRole("listitem");
    await waitFor(() => expect(within(rows[0]).getByText("/home/ana/Descargas")).toBeInTheDocument());
    expect(within(rows[0]).getByText(/^Hoy, \d{1,2}:\d{2}$/)).toBeInTheDocument();
    expect(within(rows[1]).getByText("Operación")).toBeInTheDocument();
    expect(within(rows[1]).getByText("1 de marzo de 2024")).toBeInTheDocument();
    expect(within(rows[2]).getByText("No pudimos leer esta operación")).toBeInTheDocument();
    expect(within(rows[2]).queryByRole("button")).toBeNull();
    await userEvent.click(within(rows[0]).getByRole("button", { name: "Ver detalles" }));
    expect(onOpen).toHaveBeenCalledWith(id(1));
  });

  it("load failure and empty history", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.list_recent", { outcome: "retryable_interrupted" });
    const v = renderWithClient(<HistoryScreen onOpenBatch={vi.fn()} onChooseAnotherFolder={vi.fn()} />);
    expect(await screen.findByText("No pudimos cargar el historial en este momento.")).toBeInTheDocument();
    v.unmount();
    bridge.on("history.list_recent", ok({ rows: [] }));
    const choose = vi.fn();
    renderWithClient(<HistoryScreen onOpenBatch={vi.fn()} onChooseAnotherFolder={choose} />);
    expect(await screen.findByText("Cuando organices archivos, podrás revisar aquí los cambios realizados.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Elegir otra carpeta" }));
    expect(choose).toHaveBeenCalled();
  });

  it("six files go behind a disclosure, five are listed; dialog wording follows the count", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.get_batch", ok(batchEntry([1, 2, 3, 4, 5, 6].map((n) => historyItem(n, { undoAvailable: n <= 3 })))));
    const v = renderWithClient(<HistoryDetailScreen batchId={id(7777)} onBack={vi.fn()} onUndoCompleted={vi.fn()} />);
    expect(await screen.findByRole("button", { name: "Ver 6 archivos" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Operación" })).toBeInTheDocument();
    expect(screen.getByText("Destinos").parentElement).toHaveTextContent("Documentos6");
    await userEvent.click(screen.getByRole("button", { name: "Deshacer esta organización" }));
    expect(await screen.findByText(/^3 archivos intentarán volver a su ubicación anterior\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    v.unmount();
    bridge.on("history.get_batch", ok(batchEntry([1, 2, 3, 4, 5].map((n) => historyItem(n, { undoAvailable: n === 1 })))));
    renderWithClient(<HistoryDetailScreen batchId={id(7777)} onBack={vi.fn()} onUndoCompleted={vi.fn()} />);
    expect(await screen.findByRole("list", { name: "Archivos de esta operación" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Ver \d+ archivos/ })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Deshacer esta organización" }));
    expect(await screen.findByText(/^1 archivo intentará volver/)).toBeInTheDocument();
  });

  it("single undo: success refreshes the row, a refusal shows the agent's message; completion is reported", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on(
      "history.get_batch",
      ok(batchEntry([historyItem(1), historyItem(2)])),
      ok(batchEntry([historyItem(1, { undoAvailable: false, alreadyUndone: true }), historyItem(2)])),
    );
    bridge.on(
      "recovery.undo_transaction",
      ok({ transactionId: id(3001), status: "succeeded", message: null }),
      ok({ transactionId: id(3002), status: "rejected", message: msg("No pudimos deshacer este cambio.", "El destino ya existe.", "error") }),
    );
    const onUndo = vi.fn();
    renderWithClient(<HistoryDetailScreen batchId={id(7777)} onBack={vi.fn()} onUndoCompleted={onUndo} />);
    const rows = await screen.findAllByTestId("history-file-row");
    await userEvent.click(within(rows[0]).getByRole("button", { name: "Deshacer" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("¿Deshacer este cambio?")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Sí, deshacer" }));
    await waitFor(() => expect(within(screen.getAllByTestId("history-file-row")[0]).getByText("Cambio deshecho")).toBeInTheDocument());
    expect(bridge.agentCalls("recovery.undo_transaction")[0].params).toEqual({ transactionId: id(3001) });
    expect(onUndo).toHaveBeenCalledWith(id(7777), { transactionId: id(3001), result: ok({ transactionId: id(3001), status: "succeeded", message: null }) });
    await userEvent.click(within(screen.getAllByTestId("history-file-row")[1]).getByRole("button", { name: "Deshacer" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Sí, deshacer" }));
    expect(await screen.findByText("No pudimos deshacer este cambio.")).toBeInTheDocument();
    expect(screen.getByText("El destino ya existe.")).toBeInTheDocument();
  });

  it("a batch undo that loses the agent says so", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.get_batch", ok(batchEntry([historyItem(1)])));
    bridge.on("recovery.undo_batch", { outcome: "unknown_mutation_outcome" });
    renderWithClient(<HistoryDetailScreen batchId={id(7777)} onBack={vi.fn()} onUndoCompleted={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Deshacer esta organización" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Deshacer cambios" }));
    expect(await screen.findByText("No pudimos confirmar si deshacer la organización terminó.")).toBeInTheDocument();
    expect(bridge.agentCalls("recovery.undo_batch")[0].params).toEqual({ batchId: id(7777) });
  });

  it.each([
    ["a refused single undo", "single", ok({ transactionId: id(3001), status: "rejected", message: msg("No pudimos deshacer este cambio.", "", "error") }), "No pudimos deshacer este cambio.", true],
    ["a single undo lost with the agent", "single", { outcome: "unknown_mutation_outcome" }, "No pudimos confirmar si la operación terminó.", true],
    ["a batch undo lost with the agent", "batch", { outcome: "unknown_mutation_outcome" }, "No pudimos confirmar si deshacer la organización terminó.", true],
    ["a partial batch undo", "batch", ok({ outcome: "ok", batchId: id(7777), summaryMessage: msg("Deshicimos 1 de 2 cambios", "", "attention") }), "Deshicimos 1 de 2 cambios", true],
    ["a full batch undo", "batch", ok({ outcome: "ok", batchId: id(7777), summaryMessage: msg("Deshicimos 2 cambios", "", "info") }), "Deshicimos 2 cambios", false],
  ] as const)("%s: its message is brought into view and focused only when not a full success", async (_, kind, answer, title, revealed) => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    try {
      const bridge = installFakeBridge();
      bridge.on("managed_roots.list", ok({ roots: [] }));
      bridge.on("history.get_batch", ok(batchEntry([historyItem(1), historyItem(2)])));
      bridge.on(kind === "single" ? "recovery.undo_transaction" : "recovery.undo_batch", answer);
      renderWithClient(<HistoryDetailScreen batchId={id(7777)} onBack={vi.fn()} onUndoCompleted={vi.fn()} />);
      if (kind === "single") {
        await userEvent.click(within((await screen.findAllByTestId("history-file-row"))[1]).getByRole("button", { name: "Deshacer" }));
        await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Sí, deshacer" }));
      } else {
        await userEvent.click(await screen.findByRole("button", { name: "Deshacer esta organización" }));
        await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Deshacer cambios" }));
      }
      const message = (await screen.findByText(title)).closest('[role="status"]');
      if (revealed) {
        await waitFor(() => expect(message).toHaveFocus());
        expect(scrolled.mock.contexts).toContain(message);
      } else {
        await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
        expect(message).not.toHaveFocus();
        expect(scrolled.mock.contexts).not.toContain(message);
      }
    } finally {
      scrolled.mockRestore();
    }
  });

  it("a detail lookup failure", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.get_batch", ok({ outcome: "unavailable", message: msg("x", "y", "error") }));
    renderWithClient(<HistoryDetailScreen batchId={id(1)} onBack={vi.fn()} onUndoCompleted={vi.fn()} />);
    expect(await screen.findByText("No pudimos mostrar los detalles de esta operación.")).toBeInTheDocument();
    expect(bridge.agentCalls("history.get_batch")[0].params).toEqual({ batchId: id(1), includeItems: true });
  });

  it("a batch undo answered after leaving its detail leaves a dismissable notice", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.list_recent", ok({ rows: [batchEntry(null, { batchId: id(7777) })] }));
    bridge.on("history.get_batch", ok(batchEntry([historyItem(1)])));
    const undo = deferred<unknown>();
    bridge.on("recovery.undo_batch", () => undo.promise);
    renderApp();
    await userEvent.click(screen.getByRole("button", { name: "Historial" }));
    await userEvent.click(await screen.findByRole("button", { name: "Ver detalles" }));
    await userEvent.click(await screen.findByRole("button", { name: "Deshacer esta organización" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Deshacer cambios" }));
    await userEvent.click(screen.getByRole("button", { name: "← Historial" }));
    undo.resolve(ok({ outcome: "ok", batchId: id(7777), summaryMessage: msg("Deshicimos 1 cambio", "", "info") }));
    const notices = await screen.findByRole("region", { name: "Avisos de organización" });
    expect(within(notices).getByText("Deshicimos 1 cambio")).toBeInTheDocument();
    await userEvent.click(within(notices).getByRole("button", { name: "Descartar aviso" }));
    expect(screen.queryByRole("region", { name: "Avisos de organización" })).toBeNull();
  });

  it("a single undo answered on another batch's detail leaves an undo notice", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    bridge.on("history.list_recent", ok({ rows: [batchEntry(null, { batchId: id(7777) }), batchEntry(null, { batchId: id(6666) })] }));
    bridge.on("history.get_batch", (p: Record<string, unknown>) => ok(batchEntry([historyItem(p.batchId === id(7777) ? 1 : 2)], { batchId: String(p.batchId) })));
    const undo = deferred<unknown>();
    bridge.on("recovery.undo_transaction", () => undo.promise);
    renderApp();
    await userEvent.click(screen.getByRole("button", { name: "Historial" }));
    await userEvent.click((await screen.findAllByRole("button", { name: "Ver detalles" }))[0]);
    await userEvent.click(await screen.findByRole("button", { name: "Deshacer" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Sí, deshacer" }));
    await userEvent.click(screen.getByRole("button", { name: "← Historial" }));
    await userEvent.click((await screen.findAllByRole("button", { name: "Ver detalles" }))[1]);
    await screen.findByText("file2.pdf");
    undo.resolve(ok({ transactionId: id(3001), status: "succeeded", message: null }));
    const notices = await screen.findByRole("region", { name: "Avisos de organización" });
    expect(within(notices).getByText("Cambio deshecho")).toBeInTheDocument();
    expect(within(notices).getByText("VORLEN devolvió el archivo a su ubicación original.")).toBeInTheDocument();
    await userEvent.click(within(notices).getByRole("button", { name: "Ver historial" }));
    expect(await screen.findByText("file1.pdf")).toBeInTheDocument();
  });

});
