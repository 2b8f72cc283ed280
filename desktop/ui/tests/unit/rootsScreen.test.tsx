import { afterEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ManagedRootsScreen } from "../../src/screens/ManagedRootsScreen";
import { setBridgeTransport } from "../../src/platform/bridge";
import { deferred, installFakeBridge, ok } from "./fakeBridge";
import { msg, root, OTHER_ROOT_ID, ROOT_ID } from "./fixtures";
import { renderWithClient } from "./render";

afterEach(() => setBridgeTransport(null));

describe("folders screen", () => {
  it("with no folder shows the welcome card and no add button", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [] }));
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    expect(screen.getByText("Cargando carpetas…")).toBeInTheDocument();
    expect(await screen.findByText("Organiza tus archivos sin perder el control")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Carpetas que VORLEN puede organizar" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Agregar carpeta" })).toBeNull();
    expect(screen.getByRole("button", { name: "Elegir carpeta" })).toBeEnabled();
    for (const text of ["✓ Revisa antes de organizar", "✓ No reemplazamos archivos existentes", "✓ Puedes deshacer cambios"]) {
      expect(screen.getByText(text)).toBeInTheDocument();
    }
  });

  it("a refused registration shows the agent's detail under the interface title; the list is asked again", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.onFramework("plugin:dialog|open", "/home/ana/Descargas");
    bridge.on("managed_roots.add", { outcome: "product_error", kind: "invalid_params", code: "already", message: "Esta carpeta ya está agregada." });
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Agregar carpeta" }));
    expect(await screen.findByText("No se pudo completar la acción.")).toBeInTheDocument();
    expect(screen.getByText("Esta carpeta ya está agregada.")).toBeInTheDocument();
    expect(bridge.agentCalls("managed_roots.add")[0].params).toEqual({ path: "/home/ana/Descargas" });
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2));
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
  });

  it("the add buttons are disabled while the picker is open; cancelling enables them and calls nothing", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    const picker = deferred<unknown>();
    bridge.onFramework("plugin:dialog|open", () => picker.promise);
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    const add = await screen.findByRole("button", { name: "Agregar carpeta" });
    await userEvent.click(add);
    expect(add).toBeDisabled();
    picker.resolve(null);
    await waitFor(() => expect(add).toBeEnabled());
    expect(bridge.agentCalls("managed_roots.add")).toHaveLength(0);
    expect(screen.queryByRole("status", { name: /Error/ })).toBeNull();
  });

  it("a second add clears the first add's message until it answers", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.onFramework("plugin:dialog|open", "/a");
    const second = deferred<unknown>();
    bridge.on("managed_roots.add", { outcome: "retryable_interrupted" }, () => second.promise);
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Agregar carpeta" }));
    expect(await screen.findByText("Se interrumpió la conexión antes de empezar.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Agregar carpeta" }));
    await waitFor(() => expect(screen.queryByText("Se interrumpió la conexión antes de empezar.")).toBeNull());
    second.resolve({ outcome: "unknown_mutation_outcome" });
    expect(await screen.findByText("No pudimos confirmar si la operación terminó.")).toBeInTheDocument();
    expect(screen.getByText("Actualizaremos la lista de carpetas para mostrar el estado más reciente.")).toBeInTheDocument();
  });

  it("an unavailable folder shows the badge and can still be analysed", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root(ROOT_ID, "/mnt/usb/Fotos", "unavailable"), root(OTHER_ROOT_ID, "/home/ana/Docs")] }));
    const onAnalyze = vi.fn();
    renderWithClient(<ManagedRootsScreen onAnalyze={onAnalyze} />);
    const list = await screen.findByRole("list", { name: "Carpetas administradas" });
    const first = within(list).getAllByRole("listitem")[0];
    expect(within(first).getByText("No disponible en este momento")).toBeInTheDocument();
    await userEvent.click(within(first).getByRole("button", { name: "Analizar" }));
    expect(onAnalyze).toHaveBeenCalledWith(ROOT_ID);
  });

  it("removal: trash buttons disabled while it runs; a refusal inside an ok answer is shown", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root(), root(OTHER_ROOT_ID, "/home/ana/Docs")] }));
    const removal = deferred<unknown>();
    bridge.on("managed_roots.remove", () => removal.promise);
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    const trash = await screen.findAllByRole("button", { name: "Dejar de organizar esta carpeta" });
    await userEvent.click(trash[0]);
    await waitFor(() => trash.forEach((b) => expect(b).toBeDisabled()));
    expect(bridge.agentCalls("managed_roots.remove")[0].params).toEqual({ managedRootId: ROOT_ID });
    removal.resolve(
      ok({ managedRootId: ROOT_ID, status: "rejected", message: msg("No se pudo dejar de organizar esta carpeta.", "Inténtalo más tarde.", "error") }),
    );
    expect(await screen.findByText("No se pudo dejar de organizar esta carpeta.")).toBeInTheDocument();
    await waitFor(() => expect(bridge.agentCalls("managed_roots.list")).toHaveLength(2));
  });

  it("a failed list shows the load-failure message and nothing else", async () => {
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", { outcome: "transport_unavailable", message: "sidecar is not active" });
    renderWithClient(<ManagedRootsScreen onAnalyze={vi.fn()} />);
    expect(await screen.findByText("No pudimos cargar tus carpetas en este momento.")).toBeInTheDocument();
    expect(screen.queryByText("Organiza tus archivos sin perder el control")).toBeNull();
    expect(screen.queryByRole("button", { name: "Agregar carpeta" })).toBeNull();
  });
});
