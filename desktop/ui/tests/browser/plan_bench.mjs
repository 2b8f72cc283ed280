// Plan screen benchmark (not a test): the built page in Debian's Chromium
// against the scripted shell, with a plan of N ready files (default 10,000).
//   node tests/browser/plan_bench.mjs [--files N]
// Prints: time to open the ready list, select-all time, and the number of
// page elements at the top, middle and bottom of the scrolled page.
// Times are measured inside the page, from the click to the first frame
// after the change is on screen.
import path from "node:path";
import { createReadyPlanScenario, startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, launchBrowser, openPage } from "./lib.mjs";

const arg = process.argv.indexOf("--files");
const files = arg > 0 ? Number(process.argv[arg + 1]) : 10_000;
if (!Number.isInteger(files) || files < 51) {
  console.error("plan_bench: --files needs a whole number above 50 (the ready list must sit in its section)");
  process.exit(2);
}

const shell = await startFakeShell(path.join(UI_DIR, "dist"), createReadyPlanScenario(files));
const browser = await launchBrowser();
try {
  const { page, problems } = await openPage(browser.context, shell.url);
  page.setDefaultTimeout(600_000);
  await page.getByRole("button", { name: "Analizar", exact: true }).click();
  await page.getByRole("button", { name: /Ver archivos listos/ }).waitFor();

  // Clicks the element and resolves after the first frame where `done()` holds.
  const timedClick = (selectorScript, doneScript) =>
    page.evaluate(
      async ([select, done]) => {
        const target = new Function(`return (${select})`)();
        const finished = new Function(`return (${done})`);
        const t0 = performance.now();
        target.click();
        await new Promise((resolve) => {
          const check = () => (finished() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : requestAnimationFrame(check));
          check();
        });
        return performance.now() - t0;
      },
      [selectorScript, doneScript],
    );

  const openMs = await timedClick(
    `[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Ver archivos listos"))`,
    `document.querySelector('[role="checkbox"][aria-label="Seleccionar file00001.pdf"]')`,
  );
  const selectAllMs = await timedClick(
    `document.querySelector('[role="checkbox"][aria-label="Seleccionar todos los listos"]')`,
    `document.querySelector('[data-testid="plan-action-bar"]')?.textContent.includes("${files} seleccionados")`,
  );

  const elementsAt = (where) =>
    page.evaluate(async (position) => {
      const main = document.querySelector(".ow-main");
      const max = main.scrollHeight - main.clientHeight;
      main.scrollTop = position === "top" ? 0 : position === "middle" ? max / 2 : max;
      for (let i = 0; i < 5; i += 1) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return document.querySelectorAll("*").length;
    }, where);
  const top = await elementsAt("top");
  const middle = await elementsAt("middle");
  const bottom = await elementsAt("bottom");

  console.log(`plan_bench: ${files} ready files`);
  console.log(`  open the ready list:  ${openMs.toFixed(0)} ms`);
  console.log(`  select all:           ${selectAllMs.toFixed(0)} ms`);
  console.log(`  page elements:        top ${top}, middle ${middle}, bottom ${bottom}`);
  if (problems.length > 0) console.log(`  console errors: ${problems.join(" | ")}`);
} finally {
  await browser.close();
  await shell.close();
}
