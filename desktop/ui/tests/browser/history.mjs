// The built page in Chromium against a scripted shell whose one batch holds
// 256 organised files: only the rows near the view are in the page, yet every
// row can be reached by scrolling and keeps its controls and its state. A
// history that failed to load is loaded again from the sidebar.
import path from "node:path";
import { createLargeHistoryScenario, startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, assert, launchBrowser, openPage, runSuite, shot } from "./lib.mjs";

const FILES = 256;
const fileName = (n) => `file${String(n).padStart(5, "0")}.pdf`;
const transactionOf = (n) => `00000000-0000-4000-8000-${String(500_000 + n - 1).padStart(12, "0")}`;

export async function runHistorySuite() {
  const shell = await startFakeShell(path.join(UI_DIR, "dist"), createLargeHistoryScenario(FILES));
  const browser = await launchBrowser();
  let page;
  let problems;
  const button = (name) => page.getByRole("button", { name, exact: true });
  const row = (n) => page.getByTestId("history-file-row").filter({ hasText: fileName(n) });
  // Rows are measured as they appear and the list grows with them: scroll
  // until the end of the page stays where it is.
  const scrollMain = (to) =>
    page.evaluate(async (where) => {
      const main = document.querySelector(".ow-main");
      for (let i = 0; i < 20; i += 1) {
        const height = main.scrollHeight;
        main.scrollTop = where === "bottom" ? height : 0;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        if (main.scrollHeight === height) return;
      }
    }, to);
  try {
    return await runSuite("browser history (scripted shell, long batch)", [
      [
        `a batch of ${FILES} files: only the rows near the view are in the page, each told its place in the list`,
        async () => {
          ({ page, problems } = await openPage(browser.context, shell.url));
          await button("Historial").click();
          await button("Ver detalles").click();
          await button(`Ver ${FILES} archivos`).click();
          await row(1).waitFor();
          const list = page.getByRole("list", { name: "Archivos de esta operación" });
          assert((await list.getByRole("listitem").first().getAttribute("aria-setsize")) === String(FILES), "set size");
          assert((await row(FILES).count()) === 0, "the last row is in the page while the list shows its top");
        },
      ],
      [
        "the last row is reached by scrolling and undone; it then shows the undone change",
        async () => {
          await scrollMain("bottom");
          await row(FILES).getByRole("button", { name: "Deshacer" }).click();
          await page.getByRole("alertdialog").getByRole("button", { name: "Sí, deshacer" }).click();
          await row(FILES).getByText("Cambio deshecho").waitFor();
          const undo = shell.calls.filter((c) => c.cmd === "desktop_call" && c.args.command === "recovery.undo_transaction");
          assert(undo.length === 1 && undo[0].args.params.transactionId === transactionOf(FILES), `undo calls: ${JSON.stringify(undo)}`);
          assert((await row(FILES - 1).getByRole("button", { name: "Deshacer" }).count()) === 1, "the row above keeps its undo");
          await shot(page, "30-history-long-batch-bottom");
        },
      ],
      [
        "details opened on a row stay open after the row leaves the page and comes back",
        async () => {
          await scrollMain("top");
          await row(2).getByRole("button", { name: "Ver detalles" }).click();
          await row(2).getByText("Origen").waitFor();
          await page.evaluate(() => document.activeElement?.blur());
          await scrollMain("bottom");
          assert((await row(2).count()) === 0, "row 2 is still in the page at the bottom of the list");
          await scrollMain("top");
          await row(2).getByText(`/home/ana/Descargas/Documentos/${fileName(2)}`).waitFor();
          assert((await row(3).getByText("Origen").count()) === 0, "row 3 opened its details too");
        },
      ],
      [
        "a history that failed to load is loaded by choosing Historial again while its failure is shown",
        async () => {
          // As the shell answers when the agent does not reply in time; only the first call fails.
          const { answers } = shell.scenario.state;
          answers["history.list_recent"] = () => {
            delete answers["history.list_recent"];
            return { outcome: "transport_unavailable", message: "timed out waiting for sidecar response" };
          };
          await page.reload();
          const sidebarHistory = page.getByRole("navigation", { name: "Navegación principal" }).getByRole("button", { name: "Historial" });
          await sidebarHistory.click();
          const failure = page.getByText("No pudimos cargar el historial en este momento.");
          await failure.waitFor();
          await shot(page, "31-history-failed");
          await sidebarHistory.click();
          const list = page.getByRole("list", { name: "Operaciones recientes" });
          await list.getByText(`Se organizaron ${FILES} archivos`).waitFor();
          assert((await failure.count()) === 0, "the failure is still shown beside the loaded list");
        },
      ],
      [
        "no console errors",
        async () => {
          assert(problems.length === 0, `console errors: ${problems.join(" | ")}`);
        },
      ],
    ], { onFailure: async () => page && (await shot(page, "history-FAILED")) });
  } finally {
    await browser.close();
    await shell.close();
  }
}
