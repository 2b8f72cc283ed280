// The built page in Chromium against a scripted shell: every main screen at
// 960x600 under the window's content security policy, with screenshots.
import path from "node:path";
import { startFakeShell } from "./fakeShell.mjs";
import { UI_DIR, assert, launchBrowser, openPage, runSuite, shot } from "./lib.mjs";

export async function runScreensSuite() {
  const shell = await startFakeShell(path.join(UI_DIR, "dist"));
  const browser = await launchBrowser();
  let page;
  let problems;
  const text = (s) => page.getByText(s).first();
  const button = (name) => page.getByRole("button", { name, exact: true });
  const openSection = async (name) => {
    const header = page.getByRole("button", { name });
    if ((await header.getAttribute("aria-expanded")) !== "true") await header.click();
  };
  try {
    return await runSuite("browser screens (scripted shell)", [
      [
        "page loads under the CSP: welcome card and update card",
        async () => {
          ({ page, problems } = await openPage(browser.context, shell.url));
          assert((await page.title()) === "VORLEN", "title");
          assert((await page.getAttribute("html", "lang")) === "es", "lang");
          await text("Organiza tus archivos sin perder el control").waitFor();
          await text("Hay una nueva versión de VORLEN").waitFor();
          await shot(page, "01-folders-welcome");
        },
      ],
      [
        "add a folder with the picker",
        async () => {
          await button("Elegir carpeta").click();
          await text("/home/ana/Descargas").waitFor();
          await button("Descartar").click();
          await shot(page, "02-folders-list");
        },
      ],
      [
        "analyse: plan with ready, review and missing-folder groups",
        async () => {
          shell.scenario.state.analysisDelayMs = 600;
          await button("Analizar").click();
          await page.getByText(/Analizando…|archivos encontrados/).first().waitFor();
          await text("Plan de Organización").waitFor();
          await text("Falta la carpeta Imágenes").waitFor();
          await shot(page, "03-plan");
          await openSection(/Revisión necesaria/);
          await page.getByRole("checkbox", { name: "Seleccionar todos los listos" }).click();
          await text("4 seleccionados").waitFor();
          await shot(page, "04-plan-selected");
        },
      ],
      [
        "preparation panel, then prepare the folder",
        async () => {
          await button("Ver archivos").click();
          await text("Preparación necesaria").waitFor();
          await shot(page, "05-preparation-panel");
          await button("Crear carpetas necesarias").click();
          await page.getByText("Imágenes — Creamos la carpeta Imágenes").waitFor();
          await text("Las carpetas están listas.").waitFor();
          await shot(page, "06-plan-stale");
          await button("Analizar de nuevo").first().click();
          await page.getByText(/· 6 listos/).waitFor();
        },
      ],
      [
        "approve, organise and see the results",
        async () => {
          await openSection(/Revisión necesaria/);
          await button("Aprobar").click();
          await page.getByRole("checkbox", { name: "Seleccionar factura-marzo.pdf" }).click();
          await page.getByRole("checkbox", { name: "Seleccionar notas-reunion.txt" }).click();
          await button("Organizar 2 archivos").click();
          await page.getByRole("heading", { name: "Resultado" }).waitFor();
          await text("2 de 2 archivos se organizaron").waitFor();
          await button("Ver detalles").click();
          await shot(page, "07-results");
        },
      ],
      [
        "history and its detail; undo one change",
        async () => {
          await button("Ver historial").click();
          await page.getByRole("heading", { name: "Historial" }).waitFor();
          await shot(page, "08-history");
          await button("Ver detalles").click();
          await button("← Historial").waitFor();
          await shot(page, "09-history-detail");
          await button("Deshacer").first().click();
          await text("¿Deshacer este cambio?").waitFor();
          await shot(page, "10-undo-dialog");
          await button("Sí, deshacer").click();
          await text("Cambio deshecho").waitFor();
        },
      ],
      [
        "a batch that finishes while the user is elsewhere leaves a notice",
        async () => {
          shell.scenario.state.analysisDelayMs = 0;
          shell.scenario.state.applyDelayMs = 800;
          await page.getByRole("button", { name: "Carpetas", exact: true }).click();
          await button("Analizar").click();
          await page.getByRole("checkbox", { name: "Seleccionar contrato-alquiler.docx" }).click();
          await page.getByRole("button", { name: "Ver destino" }).first().click();
          await shot(page, "12-plan-row-destination");
          await button("Organizar 1 archivo").click();
          await page.getByRole("button", { name: "Historial", exact: true }).click();
          await text("Organización terminada").waitFor();
          await shot(page, "13-notice");
          await button("Ver resultado").click();
          await page.getByRole("heading", { name: "Resultado" }).waitFor();
        },
      ],
      [
        "update card downloads and asks for a restart",
        async () => {
          await page.reload();
          await button("Actualizar").click();
          await text("Versión 0.1.2 instalada. Reinicia VORLEN para terminar de actualizar.").waitFor();
          await button("Reiniciar ahora").click();
          await text("No se pudo reiniciar automáticamente. Cierra y vuelve a abrir VORLEN manualmente.").waitFor();
          await shot(page, "11-update-restart");
        },
      ],
      [
        "no console errors or CSP violations; nothing scrolls sideways at 960x600",
        async () => {
          const width = await page.evaluate(() => document.documentElement.scrollWidth);
          assert(width <= 960, `page is ${width}px wide`);
          const real = problems.filter((p) => !p.includes("restart is not available"));
          assert(real.length === 0, `console errors: ${real.join(" | ")}`);
        },
      ],
    ], { onFailure: async () => page && (await shot(page, "screens-FAILED")) });
  } finally {
    await browser.close();
    await shell.close();
  }
}
