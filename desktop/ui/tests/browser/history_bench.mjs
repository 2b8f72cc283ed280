// History detail benchmark (not a test): the built page in Debian's Chromium
// against the scripted shell, with one batch of N organised files (default 10,000).
//   node tests/browser/history_bench.mjs [--files N]
// Prints: time from the click on "Ver N archivos" until the rows are on
// screen and the page's main thread is idle again, the time to scroll to the
// middle of the list, and the number of page elements at the top, middle and
// bottom of the scrolled page, each beside its target.
import path from "node:path";
import { createLargeHistoryScenario, startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, launchBrowser, openPage } from "./lib.mjs";

const OPEN_TARGET_MS = 1_000;
const ELEMENTS_TARGET = 2_000;

const arg = process.argv.indexOf("--files");
const files = arg > 0 ? Number(process.argv[arg + 1]) : 10_000;
if (!Number.isInteger(files) || files < 6) {
  console.error("history_bench: --files needs a whole number above 5 (the files must sit behind their disclosure)");
  process.exit(2);
}

const shell = await startFakeShell(path.join(UI_DIR, "dist"), createLargeHistoryScenario(files));
const browser = await launchBrowser();
try {
  const { page, problems } = await openPage(browser.context, shell.url);
  page.setDefaultTimeout(600_000);
  await page.getByRole("button", { name: "Historial", exact: true }).click();
  await page.getByRole("button", { name: "Ver detalles", exact: true }).click();
  await page.getByRole("button", { name: `Ver ${files} archivos`, exact: true }).waitFor();

  // Runs `act` in the page and resolves with the time until `done()` holds and
  // the main thread is idle: the first moment after which a frame and a task
  // both come round within 50 ms.
  const timeUntilIdle = (actScript, doneScript) =>
    page.evaluate(
      async ([act, done]) => {
        const run = new Function(act);
        const finished = new Function(`return (${done})`);
        const turn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const t0 = performance.now();
        run();
        while (!finished()) await turn();
        for (;;) {
          const before = performance.now();
          await turn();
          if (performance.now() - before < 50) return before - t0;
        }
      },
      [actScript, doneScript],
    );

  const openMs = await timeUntilIdle(
    `[...document.querySelectorAll("button")].find((b) => b.textContent === "Ver ${files} archivos").click();`,
    `[...document.querySelectorAll('[data-testid="history-file-row"]')].some((r) => r.textContent.includes("file00001.pdf"))`,
  );
  const scrollMs = await timeUntilIdle(
    `const main = document.querySelector(".ow-main"); main.scrollTop = (main.scrollHeight - main.clientHeight) / 2;`,
    `true`,
  );

  const elementsAt = (where) =>
    page.evaluate(async (position) => {
      const main = document.querySelector(".ow-main");
      // A windowed list grows as its rows are measured: scroll until the end stays put.
      for (let i = 0; i < 20; i += 1) {
        const max = main.scrollHeight - main.clientHeight;
        main.scrollTop = position === "top" ? 0 : position === "middle" ? max / 2 : max;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        if (main.scrollHeight - main.clientHeight === max) break;
      }
      for (let i = 0; i < 5; i += 1) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const rows = [...document.querySelectorAll('[data-testid="history-file-row"]')];
      const first = rows[0]?.querySelector(".ow-truncate")?.textContent ?? "-";
      const last = rows.at(-1)?.querySelector(".ow-truncate")?.textContent ?? "-";
      return { count: document.querySelectorAll("*").length, rows: `${first} … ${last}` };
    }, where);
  const top = await elementsAt("top");
  const middle = await elementsAt("middle");
  const bottom = await elementsAt("bottom");

  const mark = (ok) => (ok ? "ok" : "OVER");
  const most = Math.max(top.count, middle.count, bottom.count);
  console.log(`history_bench: one batch of ${files} organised files`);
  console.log(`  show its files:       ${openMs.toFixed(0)} ms (target <= ${OPEN_TARGET_MS} ms, ${mark(openMs <= OPEN_TARGET_MS)})`);
  console.log(`  scroll to the middle: ${scrollMs.toFixed(0)} ms`);
  console.log(
    `  page elements:        top ${top.count}, middle ${middle.count}, bottom ${bottom.count} (target < ${ELEMENTS_TARGET}, ${mark(most < ELEMENTS_TARGET)})`,
  );
  console.log(`  rows in the page:     top ${top.rows}; middle ${middle.rows}; bottom ${bottom.rows}`);
  if (problems.length > 0) console.log(`  console errors: ${problems.join(" | ")}`);
} finally {
  await browser.close();
  await shell.close();
}
