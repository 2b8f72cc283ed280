import { afterEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { PlanScreen, type PlanScreenProps } from "../../src/screens/plan/PlanScreen";
import { setBridgeTransport } from "../../src/platform/bridge";
import { recordProgress, resetProgressStoreForTests } from "../../src/progress/analysisProgressStore";
import { deferred, installFakeBridge, ok, type FakeBridge } from "./fakeBridge";
import { analysis, attention, batchResult, id, item, msg, plan, ROOT_ID } from "./fixtures";
import { renderWithClient } from "./render";

afterEach(() => {
  setBridgeTransport(null);
  resetProgressStoreForTests();
});

function props(extra: Partial<PlanScreenProps> = {}): PlanScreenProps {
  return {
    managedRootId: ROOT_ID,
    onApplyCompleted: vi.fn(),
    onApplyPendingChange: vi.fn(),
    onDestinationSetupCompleted: vi.fn(),
    onChooseAnotherFolder: vi.fn(),
    onViewHistory: vi.fn(),
    ...extra,
  };
}

function setup(planItems: ReturnType<typeof item>[], attentions: ReturnType<typeof attention>[] = []): FakeBridge {
  const bridge = installFakeBridge();
  bridge.on("analysis.run", ok(analysis(planItems.length)));
  bridge.on("plan.create", ok(plan(planItems, attentions)));
  return bridge;
}

const ready = (n: number) => Array.from({ length: n }, (_, i) => item(i + 1, "ready"));

describe("plan screen: loading and empty states", () => {
  it("shows the progress of the folder's analysis while it first loads", async () => {
    const bridge = installFakeBridge();
    const run = deferred<unknown>();
    bridge.on("analysis.run", () => run.promise);
    bridge.on("plan.create", ok(plan([item(1, "ready")])));
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("Analizando…")).toBeInTheDocument();
    act(() => recordProgress({ managedRootId: ROOT_ID, filesDiscovered: 120, filesProcessed: null }));
    expect(screen.getByText("120 archivos encontrados. Analizando…")).toBeInTheDocument();
    act(() => recordProgress({ managedRootId: ROOT_ID, filesDiscovered: 120, filesProcessed: 100 }));
    expect(screen.getByText("Analizando 100 de 120 archivos…")).toBeInTheDocument();
    run.resolve(ok(analysis(1)));
    expect(await screen.findByRole("heading", { name: "Plan de Organización" })).toBeInTheDocument();
  });

  it("one analysed file needing nothing: singular empty state", async () => {
    setup([item(1, "no_action")]);
    const p = props();
    renderWithClient(<PlanScreen {...p} />);
    expect(await screen.findByText("No hay nada que organizar en este momento.")).toBeInTheDocument();
    expect(screen.getByText("1 archivo analizado, ninguno requiere una acción tuya ahora mismo.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Elegir otra carpeta" }));
    expect(p.onChooseAnotherFolder).toHaveBeenCalled();
  });

  it("no analysed item; analysis failures", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", ok(analysis(0)));
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("No encontramos archivos nuevos para organizar")).toBeInTheDocument();
    expect(screen.getByText("Esta carpeta ya está al día.")).toBeInTheDocument();
  });

  it("an unavailable folder shows the agent's message; a lost agent the composed one", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", ok({ outcome: "managed_root_unavailable", message: msg("La carpeta no está disponible", "Conecta la unidad.", "error") }));
    const view = renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("La carpeta no está disponible")).toBeInTheDocument();
    view.unmount();
    bridge.on("analysis.run", { outcome: "retryable_interrupted" });
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("Se interrumpió la conexión antes de empezar.")).toBeInTheDocument();
  });

  it("a rejected analysis call shows the load-failure text", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", () => {
      throw new Error("refused");
    });
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("No pudimos analizar esta carpeta en este momento.")).toBeInTheDocument();
  });

  it("a plan still loading shows a busy line instead of an empty page", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", ok(analysis(2)));
    const planCall = deferred<unknown>();
    bridge.on("plan.create", () => planCall.promise);
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("Cargando…")).toBeInTheDocument();
    planCall.resolve(ok(plan([item(1, "ready"), item(2, "ready")])));
    expect(await screen.findByTestId("plan-sticky-line")).toHaveTextContent("· 2 listos");
    expect(screen.queryByText("Cargando…")).toBeNull();
  });

  it("a plan that fails to load is reported, not left silent", async () => {
    const bridge = installFakeBridge();
    bridge.on("analysis.run", ok(analysis(2)));
    bridge.on("plan.create", { outcome: "transport_unavailable", message: "sidecar is not active" });
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByText("VORLEN no está disponible en este momento.")).toBeInTheDocument();
    expect(screen.getByText("2 archivos encontrados")).toBeInTheDocument();
  });
});

describe("plan screen: selection and organising", () => {
  it("three ready files, none selected", async () => {
    setup(ready(3));
    renderWithClient(<PlanScreen {...props()} />);
    const line = await screen.findByTestId("plan-sticky-line");
    expect(line).toHaveTextContent("/home/ana/Descargas · 3 listos");
    expect(screen.getByText("Seleccionar todos los listos").parentElement).toHaveClass("ow-select-all--highlight");
    expect(screen.queryByTestId("plan-action-bar")).toBeNull();
    expect(screen.getByText("3 archivos encontrados")).toBeInTheDocument();
    expect(screen.getByText("0 seleccionados de 3 disponibles")).toBeInTheDocument();
  });

  it("selecting one file uses the singular everywhere; select-all goes indeterminate then full", async () => {
    setup(ready(3));
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file2.pdf" }));
    expect(screen.getByText("1 archivo se moverá · Puedes deshacer los cambios")).toBeInTheDocument();
    const bar = screen.getByTestId("plan-action-bar");
    expect(within(bar).getByText("1 seleccionado")).toBeInTheDocument();
    expect(within(bar).getByRole("button", { name: "Organizar 1 archivo" })).toBeEnabled();
    const all = screen.getByRole("checkbox", { name: "Seleccionar todos los listos" });
    expect(all).toHaveAttribute("data-state", "indeterminate");
    await userEvent.click(all);
    expect(all).toHaveAttribute("data-state", "checked");
    expect(screen.getByText("3 seleccionados de 3 disponibles")).toBeInTheDocument();
    await userEvent.click(all);
    expect(screen.queryByTestId("plan-action-bar")).toBeNull();
  });

  it("during a batch of 4 the bar keeps the count although the selection was emptied; completion reaches App", async () => {
    const bridge = setup(ready(4));
    const run = deferred<unknown>();
    bridge.on("apply.items", () => run.promise);
    const p = props();
    renderWithClient(<PlanScreen {...p} />);
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar todos los listos" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 4 archivos" }));
    const bar = screen.getByTestId("plan-action-bar");
    expect(within(bar).getByText("4 seleccionados")).toBeInTheDocument();
    expect(within(bar).getByRole("button", { name: "Organizando…" })).toBeDisabled();
    expect(bridge.agentCalls("apply.items")[0].params).toEqual({ policyDecisionIds: [id(1), id(2), id(3), id(4)] });
    await waitFor(() => expect(p.onApplyPendingChange).toHaveBeenLastCalledWith(true));
    const result = batchResult(4, 4);
    run.resolve(ok(result));
    await waitFor(() => expect(p.onApplyCompleted).toHaveBeenCalledWith(ROOT_ID, ok(result)));
    await waitFor(() => expect(p.onApplyPendingChange).toHaveBeenLastCalledWith(false));
  });

  it("leaving the plan while a batch runs clears the pending step", async () => {
    const bridge = setup(ready(1));
    bridge.on("apply.items", () => new Promise(() => undefined));
    const p = props();
    const view = renderWithClient(<PlanScreen {...p} />);
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    await waitFor(() => expect(p.onApplyPendingChange).toHaveBeenLastCalledWith(true));
    view.unmount();
    expect(p.onApplyPendingChange).toHaveBeenLastCalledWith(false);
  });

  it("51 ready files go in a closed section; 50 are listed directly", async () => {
    setup(ready(51));
    const view = renderWithClient(<PlanScreen {...props()} />);
    const header = await screen.findByRole("button", { name: /Ver archivos listos/ });
    expect(header).toHaveTextContent("51");
    expect(screen.queryByRole("checkbox", { name: "Seleccionar file1.pdf" })).toBeNull();
    view.unmount();
    setup(ready(50));
    renderWithClient(<PlanScreen {...props()} />);
    expect(await screen.findByRole("checkbox", { name: "Seleccionar file50.pdf" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Ver archivos listos/ })).toBeNull();
  });

  it("an apply answered with an unavailable folder shows the agent's message and stays", async () => {
    const bridge = setup(ready(1));
    bridge.on("apply.items", ok({ outcome: "managed_root_unavailable", message: msg("La carpeta ya no está disponible", "Conéctala.", "error") }));
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    expect(await screen.findByText("La carpeta ya no está disponible")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Plan de Organización" })).toBeInTheDocument();
  });

  it.each([
    [
      "an unavailable folder",
      ok({ outcome: "managed_root_unavailable", message: msg("La carpeta ya no está disponible", "Conéctala.", "error") }),
      "La carpeta ya no está disponible",
    ],
    ["a lost agent", { outcome: "unknown_mutation_outcome" }, "No pudimos confirmar si la operación terminó."],
  ])("a batch ending without a result (%s) brings its message into view and focuses it", async (_, answer, title) => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    try {
      const bridge = setup(ready(2));
      bridge.on("apply.items", answer);
      renderWithClient(<PlanScreen {...props()} />);
      await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar todos los listos" }));
      await userEvent.click(screen.getByRole("button", { name: "Organizar 2 archivos" }));
      const message = (await screen.findByText(title)).closest('[role="status"]');
      await waitFor(() => expect(message).toHaveFocus());
      expect(scrolled.mock.contexts).toContain(message);
    } finally {
      scrolled.mockRestore();
    }
  });

  it("a lost agent during apply offers the history", async () => {
    const bridge = setup(ready(1));
    bridge.on("apply.items", { outcome: "unknown_mutation_outcome" });
    const p = props();
    renderWithClient(<PlanScreen {...p} />);
    await userEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar file1.pdf" }));
    await userEvent.click(screen.getByRole("button", { name: "Organizar 1 archivo" }));
    expect(await screen.findByText("No pudimos confirmar si la operación terminó.")).toBeInTheDocument();
    expect(screen.getByText("Revisa el historial para confirmar qué se organizó antes de intentarlo de nuevo.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Ver historial" }));
    expect(p.onViewHistory).toHaveBeenCalled();
  });
});

describe("plan screen: attention and review", () => {
  it("conflicts of a missing-folder attention are not listed as conflicts but still counted", async () => {
    setup([item(1, "ready"), item(2, "conflict"), item(3, "conflict")], [attention("images", "Imágenes", [3])]);
    renderWithClient(<PlanScreen {...props()} />);
    const conflicts = await screen.findByRole("button", { name: /Conflictos/ });
    expect(conflicts).toHaveTextContent("1");
    expect(screen.getByText("2 necesitan atención")).toBeInTheDocument();
    expect(screen.queryByTestId("missing-folders-banner")).toBeNull();
    expect(screen.getAllByTestId("destination-attention")).toHaveLength(1);
  });

  it("approving disables every approve button and refreshes the plan; a refusal is shown", async () => {
    const bridge = setup([item(1, "review_required"), item(2, "review_required")]);
    const approval = deferred<unknown>();
    bridge.on("review.approve", () => approval.promise);
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("button", { name: /Revisión necesaria/ }));
    expect(screen.getByText("Revisa cada archivo para continuar: aprueba o omite antes de organizar.")).toBeInTheDocument();
    const approves = screen.getAllByRole("button", { name: "Aprobar" });
    await userEvent.click(approves[0]);
    approves.forEach((b) => expect(b).toBeDisabled());
    screen.getAllByRole("button", { name: "Omitir" }).forEach((b) => expect(b).toBeEnabled());
    expect(bridge.agentCalls("review.approve")[0].params).toEqual({ policyDecisionId: id(1) });
    approval.resolve(ok({ policyDecisionId: id(1), status: "rejected", message: msg("No se pudo registrar tu decisión.", "El archivo cambió.", "error") }));
    expect(await screen.findByText("No se pudo registrar tu decisión.")).toBeInTheDocument();
    await waitFor(() => expect(bridge.agentCalls("plan.create")).toHaveLength(2));
  });

  it("a review lost with the agent shows the review text", async () => {
    const bridge = setup([item(1, "review_required")]);
    bridge.on("review.skip", { outcome: "unknown_mutation_outcome" });
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("button", { name: /Revisión necesaria/ }));
    await userEvent.click(screen.getByRole("button", { name: "Omitir" }));
    expect(
      await screen.findByText("Actualizaremos la vista para mostrar el estado más reciente antes de tu próxima decisión."),
    ).toBeInTheDocument();
  });
});

describe("destination preparation", () => {
  const imgs = () => attention("images", "Imagen", [2]);

  it("preparing one folder shows its result, makes the plan stale without analysing again; re-analysis clears it", async () => {
    const bridge = setup([item(1, "ready"), item(2, "conflict")], [imgs()]);
    bridge.on(
      "destination_setup.prepare",
      ok({
        outcome: "ok",
        items: [{ destinationCategory: "images", categoryLabel: "Imágenes", message: msg("Carpeta creada", "Ya puedes organizar.", "info") }],
        summaryMessage: msg("Listo", ""),
      }),
    );
    const p = props();
    renderWithClient(<PlanScreen {...p} />);
    await userEvent.click(await screen.findByRole("button", { name: "Preparar carpeta" }));
    expect(await screen.findByText("Imágenes — Carpeta creada")).toBeInTheDocument();
    expect(screen.getByText("Las carpetas están listas.")).toBeInTheDocument();
    expect(screen.getByTestId("plan-sticky-line")).toHaveTextContent("Analiza de nuevo para actualizar esta vista");
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(bridge.agentCalls("destination_setup.prepare")[0].params).toEqual({ managedRootId: ROOT_ID, destinationCategories: ["images"] });
    expect(bridge.agentCalls("analysis.run")).toHaveLength(1);
    expect(p.onDestinationSetupCompleted).toHaveBeenCalledTimes(1);

    bridge.on("analysis.run", ok(analysis(2)));
    bridge.on("plan.create", ok(plan([item(1, "ready"), item(2, "ready")])));
    await userEvent.click(screen.getAllByRole("button", { name: "Analizar de nuevo" })[0]);
    await waitFor(() => expect(screen.queryByText("Las carpetas están listas.")).toBeNull());
    expect(await screen.findByTestId("plan-sticky-line")).toHaveTextContent("· 2 listos");
    expect(bridge.agentCalls("analysis.run")).toHaveLength(2);
    expect(screen.queryByText("Imágenes — Carpeta creada")).toBeNull();
  });

  it("re-analysis that yields the same decisions fetches the plan again instead of keeping the stale one", async () => {
    const bridge = setup([item(1, "ready"), item(2, "conflict")], [imgs()]);
    bridge.on("destination_setup.prepare", { outcome: "retryable_interrupted" });
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Preparar carpeta" }));
    expect(await screen.findByText("Las carpetas están listas.")).toBeInTheDocument();
    bridge.on("plan.create", ok(plan([item(1, "ready"), item(2, "ready")])));
    await userEvent.click(screen.getByRole("button", { name: "Analizar de nuevo" }));
    expect(await screen.findByTestId("plan-sticky-line")).toHaveTextContent("· 2 listos");
    expect(screen.queryByText("Las carpetas están listas.")).toBeNull();
    expect(bridge.agentCalls("plan.create")).toHaveLength(2);
  });

  it("a setup lost with the agent: message, stale plan, cards without results", async () => {
    const bridge = setup([item(1, "ready"), item(2, "conflict")], [imgs()]);
    bridge.on("destination_setup.prepare", { outcome: "unknown_mutation_outcome" });
    renderWithClient(<PlanScreen {...props()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Preparar carpeta" }));
    expect(await screen.findByText("No pudimos confirmar si la operación terminó.")).toBeInTheDocument();
    expect(screen.getByText("Analiza la carpeta de nuevo para comprobar su estado antes de intentarlo otra vez.")).toBeInTheDocument();
    expect(screen.getByText("Las carpetas están listas.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Preparar carpeta" })).toBeEnabled();
  });

  it("two missing folders: banner; the panel lists 50 names and closes when preparing", async () => {
    const many = Array.from({ length: 51 }, (_, i) => i + 10);
    const items = [item(1, "ready"), ...many.map((n) => item(n, "conflict")), item(2, "conflict")];
    const bridge = setup(items, [attention("documents", "Documento", many), attention("images", "Imagen", [2])]);
    const setupCall = deferred<unknown>();
    bridge.on("destination_setup.prepare", () => setupCall.promise);
    renderWithClient(<PlanScreen {...props()} />);
    const banner = await screen.findByTestId("missing-folders-banner");
    expect(banner).toHaveTextContent("Faltan 2 carpetas para completar la organización");
    await userEvent.click(within(banner).getByRole("button", { name: "Ver detalles" }));
    const panel = await screen.findByRole("dialog");
    expect(within(panel).getByText("Preparación necesaria")).toBeInTheDocument();
    expect(within(panel).getByText("VORLEN necesita crear 2 carpetas para organizar 52 archivos.")).toBeInTheDocument();
    await userEvent.click(within(panel).getAllByRole("button", { name: "Ver archivos" })[0]);
    expect(within(panel).getByText("file10.pdf")).toBeInTheDocument();
    expect(within(panel).getByText("file59.pdf")).toBeInTheDocument();
    expect(within(panel).queryByText("file60.pdf")).toBeNull();
    expect(within(panel).getByText("y 1 archivos más.")).toBeInTheDocument();
    expect(within(panel).getByText("Se crearán dentro de")).toBeInTheDocument();
    await userEvent.click(within(panel).getByRole("button", { name: "Crear carpetas necesarias" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.agentCalls("destination_setup.prepare")[0].params).toEqual({
      managedRootId: ROOT_ID,
      destinationCategories: ["documents", "images"],
    });
    screen.getAllByRole("button", { name: "Preparar carpeta" }).forEach((b) => expect(b).toBeDisabled());
    setupCall.resolve({ outcome: "retryable_interrupted" });
    expect(await screen.findByText("Se interrumpió la conexión antes de empezar.")).toBeInTheDocument();
  });
});
