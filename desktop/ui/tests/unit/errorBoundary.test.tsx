import { afterEach, describe, expect, it, vi } from "vitest";
import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App } from "../../src/app/App";
import { ErrorBoundary } from "../../src/app/ErrorBoundary";
import { UpdaterContext } from "../../src/app/UpdateBanner";
import { setBridgeTransport } from "../../src/platform/bridge";
import type { UpdaterPlatform } from "../../src/platform/updater";
import { resetProgressStoreForTests } from "../../src/progress/analysisProgressStore";
import { installFakeBridge, ok } from "./fakeBridge";
import { root } from "./fixtures";
import { renderWithClient } from "./render";

afterEach(() => {
  setBridgeTransport(null);
  resetProgressStoreForTests();
  vi.restoreAllMocks();
});

const noUpdates: UpdaterPlatform = {
  check: async () => null,
  downloadAndInstall: async () => undefined,
  close: async () => undefined,
  restart: async () => undefined,
};

describe("error boundary", () => {
  it("a child that throws while rendering gives the message and a reload button; the cause goes to the console", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const reload = vi.fn();
    function Broken(): never {
      throw new Error("broken on purpose");
    }
    renderWithClient(
      <ErrorBoundary onReload={reload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Algo salió mal al mostrar esta pantalla.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Recargar" }));
    expect(reload).toHaveBeenCalledTimes(1);
    const causes = logged.mock.calls.flat().filter((arg) => arg instanceof Error) as Error[];
    expect(causes.some((error) => error.message === "broken on purpose")).toBe(true);
  });

  it("an analysis answer of an unknown kind does not blank the window", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const bridge = installFakeBridge();
    bridge.on("managed_roots.list", ok({ roots: [root()] }));
    bridge.on("analysis.run", { outcome: "something_new" });
    renderWithClient(
      <ErrorBoundary onReload={vi.fn()}>
        <UpdaterContext.Provider value={noUpdates}>
          <App />
        </UpdaterContext.Provider>
      </ErrorBoundary>,
    );
    await userEvent.click(await screen.findByRole("button", { name: "Analizar" }));
    expect(await screen.findByText("Algo salió mal al mostrar esta pantalla.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Recargar" })).toBeInTheDocument();
    const causes = logged.mock.calls.flat().filter((arg) => arg instanceof Error) as Error[];
    expect(causes.some((error) => error.message.includes("unhandled outcome variant"))).toBe(true);
  });
});
