// The built page in Chromium against a scripted shell whose plan holds a few
// ready files: the select-all strip above them stays put when a selection starts
// or ends (a click that moves its own target makes the next click miss), and its
// text ticks the box as a label does.
import path from "node:path";
import { createReadyPlanScenario, startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, assert, launchBrowser, openPage, runSuite, shot } from "./lib.mjs";

const FILES = 5;
const SELECT_ALL = "Seleccionar todos los listos";
const names = Array.from({ length: FILES }, (_, i) => `file${String(i + 1).padStart(5, "0")}.pdf`);

export async function runSelectAllSuite() {
  const shell = await startFakeShell(path.join(UI_DIR, "dist"), createReadyPlanScenario(FILES));
  const browser = await launchBrowser();
  let page;
  const checkbox = (name) => page.getByRole("checkbox", { name, exact: true });
  const checkedStates = () => Promise.all(names.map((n) => checkbox(`Seleccionar ${n}`).getAttribute("aria-checked")));
  /** Waits until every ready row's box reads `state`; on timeout, says what they read instead. */
  const waitForRows = async (state, what) => {
    try {
      await page.waitForFunction(
        ([labels, want]) =>
          labels.every((l) => document.querySelector(`[role="checkbox"][aria-label="${l}"]`)?.getAttribute("aria-checked") === want),
        [names.map((n) => `Seleccionar ${n}`), state],
        { timeout: 3_000 },
      );
    } catch {
      throw new Error(`${what}: rows' boxes read ${(await checkedStates()).join(",")}, expected all ${state}`);
    }
  };
  try {
    return await runSuite("browser select-all strip (scripted shell)", [
      [
        "maximised at 1600x981: ticking the first row moves neither box, and a second click on the same point unticks it",
        async () => {
          ({ page } = await openPage(browser.context, shell.url));
          await page.setViewportSize({ width: 1600, height: 981 });
          await page.getByRole("button", { name: "Analizar", exact: true }).click();
          const first = checkbox(`Seleccionar ${names[0]}`);
          await first.waitFor();
          const boxes = async () => ({ selectAll: await checkbox(SELECT_ALL).boundingBox(), first: await first.boundingBox() });

          const before = await boxes();
          const x = before.first.x + before.first.width / 2;
          const y = before.first.y + before.first.height / 2;
          await page.mouse.click(x, y);
          await page.waitForFunction(
            (label) => document.querySelector(`[role="checkbox"][aria-label="${label}"]`)?.getAttribute("aria-checked") === "true",
            `Seleccionar ${names[0]}`,
            { timeout: 3_000 },
          );
          const after = await boxes();
          await shot(page, "22-plan-select-all-first-row");
          await page.mouse.click(x, y);
          let unticked = true;
          await waitForRows("false", "second click").catch(() => (unticked = false));

          const moved = JSON.stringify(before) !== JSON.stringify(after);
          assert(
            !moved && unticked,
            `boxes before ${JSON.stringify(before)} after ${JSON.stringify(after)}; ` +
              `second click at (${x}, ${y}) ${unticked ? "unticked the row" : "missed the row's box"}`,
          );
        },
      ],
      [
        `the text "${SELECT_ALL}" ticks and clears every ready row`,
        async () => {
          const text = page.getByText(SELECT_ALL, { exact: true });
          for (const [state, line] of [
            ["true", `${FILES} seleccionados`],
            ["false", null],
          ]) {
            await text.click();
            await waitForRows(state, `after clicking the text to make them ${state}`);
            const selectAll = await checkbox(SELECT_ALL).getAttribute("aria-checked");
            assert(selectAll === state, `select-all box reads ${selectAll}, expected ${state}`);
            if (line) await page.getByText(line, { exact: true }).waitFor();
          }
        },
      ],
    ], { onFailure: async () => page && (await shot(page, "select-all-FAILED")) });
  } finally {
    await browser.close();
    await shell.close();
  }
}
