import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { UpdateBanner, UpdaterContext, applyDownloadEvent } from "../../src/app/UpdateBanner";
import { bridgeUpdater, type DownloadEvent, type UpdaterPlatform } from "../../src/platform/updater";
import { setBridgeTransport } from "../../src/platform/bridge";
import { deferred, installFakeBridge } from "./fakeBridge";

afterEach(() => setBridgeTransport(null));

function platform(extra: Partial<UpdaterPlatform> = {}): UpdaterPlatform {
  return {
    check: vi.fn(async () => ({ rid: 7, version: "0.1.2", body: "Mejoras.\nMás rápido." })),
    downloadAndInstall: vi.fn(async () => undefined),
    close: vi.fn(async () => undefined),
    restart: vi.fn(async () => undefined),
    ...extra,
  };
}

function renderBanner(p: UpdaterPlatform) {
  return render(
    <UpdaterContext.Provider value={p}>
      <UpdateBanner />
    </UpdaterContext.Provider>,
  );
}

describe("update card", () => {
  it("no update, or a failed check: no card and no message", async () => {
    const none = platform({ check: vi.fn(async () => null) });
    const v = renderBanner(none);
    await waitFor(() => expect(none.check).toHaveBeenCalledTimes(1));
    expect(v.container).toBeEmptyDOMElement();
    v.unmount();
    const failing = platform({ check: vi.fn(async () => Promise.reject(new Error("unreachable"))) });
    const v2 = renderBanner(failing);
    await waitFor(() => expect(failing.check).toHaveBeenCalledTimes(1));
    await act(async () => undefined);
    expect(v2.container).toBeEmptyDOMElement();
  });

  it("an offered update; dismissing closes the handle and hides the card", async () => {
    const p = platform();
    renderBanner(p);
    expect(await screen.findByRole("region", { name: "Actualización de VORLEN" })).toBeInTheDocument();
    expect(screen.getByText("Hay una nueva versión de VORLEN")).toBeInTheDocument();
    expect(screen.getByText("Versión 0.1.2")).toBeInTheDocument();
    expect(screen.getByText(/Mejoras\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(screen.queryByRole("region", { name: "Actualización de VORLEN" })).toBeNull();
    expect(p.close).toHaveBeenCalledWith({ rid: 7, version: "0.1.2", body: "Mejoras.\nMás rápido." });
    expect(p.check).toHaveBeenCalledTimes(1);
  });

  it("without notes there is no notes paragraph", async () => {
    renderBanner(platform({ check: vi.fn(async () => ({ rid: 1, version: "0.2.0", body: null })) }));
    await screen.findByText("Versión 0.2.0");
    expect(screen.queryByText(/Mejoras/)).toBeNull();
  });

  it("download progress, install, restart and a failed restart", async () => {
    const install = deferred<void>();
    let emit: (e: DownloadEvent) => void = () => undefined;
    const p = platform({
      downloadAndInstall: vi.fn(async (_h, onEvent) => {
        emit = onEvent;
        return install.promise;
      }),
      restart: vi.fn(async () => Promise.reject(new Error("no"))),
    });
    renderBanner(p);
    await userEvent.click(await screen.findByRole("button", { name: "Actualizar" }));
    expect(screen.getByText("Descargando la actualización…")).toBeInTheDocument();
    act(() => emit({ event: "Started", data: { contentLength: 1000 } }));
    act(() => emit({ event: "Progress", data: { chunkLength: 600 } }));
    const fill = () => screen.getByTestId("update-progress").firstElementChild as HTMLElement;
    expect(fill().style.width).toBe("60%");
    act(() => emit({ event: "Progress", data: { chunkLength: 600 } }));
    expect(fill().style.width).toBe("100%");
    act(() => emit({ event: "Finished" }));
    expect(screen.getByText("Instalando la actualización…")).toBeInTheDocument();
    await act(async () => install.resolve());
    expect(screen.getByText("Versión 0.1.2 instalada. Reinicia VORLEN para terminar de actualizar.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Reiniciar ahora" }));
    expect(
      await screen.findByText("No se pudo reiniciar automáticamente. Cierra y vuelve a abrir VORLEN manualmente."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reiniciar ahora" })).toBeEnabled();
  });

  it("a download without a size shows no bar; a failure offers only Cerrar", async () => {
    let emit: (e: DownloadEvent) => void = () => undefined;
    const install = deferred<void>();
    renderBanner(
      platform({
        downloadAndInstall: vi.fn(async (_h, onEvent) => {
          emit = onEvent;
          return install.promise;
        }),
      }),
    );
    await userEvent.click(await screen.findByRole("button", { name: "Actualizar" }));
    act(() => emit({ event: "Started", data: { contentLength: null } }));
    act(() => emit({ event: "Progress", data: { chunkLength: 10 } }));
    expect(screen.queryByTestId("update-progress")).toBeNull();
    await act(async () => install.reject(new Error("bad signature")));
    expect(screen.getByText("No se pudo completar la actualización. Inténtalo de nuevo más tarde.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    expect(screen.queryByRole("region", { name: "Actualización de VORLEN" })).toBeNull();
  });

  it("progress without a Started event starts from the piece with no size", () => {
    const base = { status: "downloading" as const, targetVersion: "1", notes: null, progress: null, errorMessage: null, relaunchFailed: false };
    expect(applyDownloadEvent(base, { event: "Progress", data: { chunkLength: 5 } }).progress).toEqual({ downloadedBytes: 5, totalBytes: null });
  });

  it("the bridge updater sends the framework commands and relays download events", async () => {
    const bridge = installFakeBridge();
    bridge.onFramework("plugin:updater|check", { rid: 3, version: "0.1.2", body: "" });
    bridge.onFramework("plugin:updater|download_and_install", async () => {
      bridge.emit("updater-download", { event: "Started", data: { contentLength: 4 } });
      bridge.emit("updater-download", { event: "Progress", data: { chunkLength: 4 } });
      bridge.emit("updater-download", { event: "Finished" });
      return null;
    });
    bridge.onFramework("plugin:resources|close", null);
    const handle = await bridgeUpdater.check();
    expect(handle).toEqual({ rid: 3, version: "0.1.2", body: null });
    const events: DownloadEvent[] = [];
    await bridgeUpdater.downloadAndInstall(handle!, (e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
    await bridgeUpdater.close(handle!);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:updater|check", {}],
      ["plugin:updater|download_and_install", { rid: 3 }],
      ["plugin:resources|close", { rid: 3 }],
    ]);
  });
});
