// The built page in Chromium against a scripted shell whose plan holds 256
// ready files: a long list stays usable, a failed batch is brought into view,
// and an answer the page does not know never leaves the window blank.
import path from "node:path";
import { createReadyPlanScenario, startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, assert, launchBrowser, openPage, runSuite, shot } from "./lib.mjs";

const FILES = 256;

export async function runOutcomesSuite() {
  const shell = await startFakeShell(path.join(UI_DIR, "dist"), createReadyPlanScenario(FILES));
  const browser = await launchBrowser();
  let page;
  let problems;
  const button = (name) => page.getByRole("button", { name, exact: true });
  const checkbox = (name) => page.getByRole("checkbox", { name, exact: true });
  const scrollMain = (to) =>
    page.evaluate((where) => {
      const main = document.querySelector(".ow-main");
      main.scrollTop = where === "bottom" ? main.scrollHeight : 0;
    }, to);
  try {
    return await runSuite("browser outcomes (scripted shell, long plan)", [
      [
        `a plan of ${FILES} ready files: every row can be reached by scrolling`,
        async () => {
          ({ page, problems } = await openPage(browser.context, shell.url));
          await button("Analizar").click();
          await page.getByRole("button", { name: /Ver archivos listos/ }).click();
          await checkbox("Seleccionar file00001.pdf").waitFor();
          await scrollMain("bottom");
          await checkbox(`Seleccionar file${String(FILES).padStart(5, "0")}.pdf`).click();
          await page.getByText("1 seleccionado", { exact: true }).waitFor();
          await scrollMain("top");
          await checkbox("Seleccionar file00001.pdf").click();
          await page.getByText("2 seleccionados", { exact: true }).waitFor();
        },
      ],
      [
        "a batch that fails below a long list: its message is brought into view and focused",
        async () => {
          await checkbox("Seleccionar todos los listos").click();
          await button(`Organizar ${FILES} archivos`).click();
          const message = page.getByRole("status").filter({ hasText: "No encontramos la carpeta" });
          await message.waitFor();
          await page.waitForFunction(() => {
            const el = [...document.querySelectorAll('[role="status"]')].find((s) => s.textContent.includes("No encontramos la carpeta"));
            const main = document.querySelector(".ow-main").getBoundingClientRect();
            const box = el?.getBoundingClientRect();
            return box && box.top >= main.top && box.bottom <= main.bottom && document.activeElement === el;
          }, null, { timeout: 5_000 });
          await shot(page, "20-plan-failed-batch-in-view");
        },
      ],
      [
        "an answer the page does not know shows the reload message instead of a blank window",
        async () => {
          shell.scenario.state.answers["analysis.run"] = { outcome: "something_new" };
          await page.reload();
          await button("Analizar").click();
          await page.getByText("Algo salió mal al mostrar esta pantalla.").waitFor();
          assert(problems.some((p) => p.includes("unhandled outcome variant")), `cause logged: ${problems.join(" | ")}`);
          await shot(page, "21-render-failure");
          delete shell.scenario.state.answers["analysis.run"];
          await button("Recargar").click();
          await page.getByRole("heading", { name: "Carpetas que VORLEN puede organizar" }).waitFor();
        },
      ],
    ], { onFailure: async () => page && (await shot(page, "outcomes-FAILED")) });
  } finally {
    await browser.close();
    await shell.close();
  }
}
