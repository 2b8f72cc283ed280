// End to end: the built page in Chromium against desktop-harness, which runs
// the real SidecarHost and the real agent on temporary folders. Checks what
// happens on disk, not only on screen.
import { execFileSync, spawn } from "node:child_process";
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { assert, launchBrowser, openPage, runSuite, shot } from "./lib.mjs";

export function startHarness(appData, extraArgs = []) {
  const args = ["--port", "0", "--app-data", appData, ...extraArgs];
  if (process.env.SIDECAR_BIN) args.push("--agent", process.env.SIDECAR_BIN);
  const child = spawn(process.env.HARNESS_BIN, args, { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => {
    stderr += d;
    if (process.env.HARNESS_VERBOSE) process.stderr.write(d);
  });
  const url = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`harness did not start in 20 s: ${stderr}`)), 20_000);
    child.stdout.on("data", (d) => {
      out += d;
      const match = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`harness exited with ${code}: ${stderr}`));
    });
  });
  return {
    child,
    url,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await Promise.race([
        new Promise((r) => child.once("exit", r)),
        new Promise((r) => setTimeout(r, 10_000)),
      ]);
      if (child.exitCode === null) child.kill("SIGKILL");
    },
  };
}

async function control(base, route, body) {
  const response = await fetch(`${base}${route}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  assert(response.ok, `${route} answered ${response.status}`);
  return response.json();
}

function makeFolder(root) {
  const folder = path.join(root, "Descargas");
  fs.mkdirSync(path.join(folder, "Documentos"), { recursive: true });
  fs.mkdirSync(path.join(folder, "Programas"), { recursive: true });
  const files = {
    "factura.pdf": "%PDF-1.4 factura de marzo\n",
    "notas.txt": "notas de la reunión\n",
    "contrato.docx": "contrato de alquiler\n",
    "foto1.jpg": "\xff\xd8\xff foto uno",
    "foto2.jpg": "\xff\xd8\xff foto dos",
    "instalador.exe": "MZ instalador",
  };
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), Buffer.from(content, "latin1"));
  return { folder, files };
}

export async function runHarnessSuite() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), "vorlen-e2e-"));
  const appData = path.join(temp, "appdata");
  fs.mkdirSync(appData);
  const { folder, files } = makeFolder(temp);
  const harness = startHarness(appData);
  let browser;
  let base;
  let page;
  let problems;
  const text = (s) => page.getByText(s).first();
  const button = (name) => page.getByRole("button", { name, exact: true });
  const openSection = async (name) => {
    const header = page.getByRole("button", { name });
    if ((await header.getAttribute("aria-expanded")) !== "true") await header.click();
  };
  const onDisk = (...parts) => path.join(folder, ...parts);
  const sameContent = (file, name) => fs.existsSync(file) && fs.readFileSync(file, "latin1") === files[name];

  try {
    return await runSuite("browser end to end (desktop-harness + agent)", [
      [
        "harness starts and serves the page",
        async () => {
          base = await harness.url;
          browser = await launchBrowser();
          ({ page, problems } = await openPage(browser.context, base));
          assert((await page.title()) === "VORLEN", "title");
          await text("Organiza tus archivos sin perder el control").waitFor();
          await shot(page, "e2e-01-welcome");
        },
      ],
      [
        "add a folder with a queued picker answer",
        async () => {
          await control(base, "/__test/picker", { answers: [folder] });
          await button("Elegir carpeta").click();
          await page.getByRole("list", { name: "Carpetas administradas" }).getByText(folder).waitFor();
          await shot(page, "e2e-02-folders");
        },
      ],
      [
        "analyse: the progress text changes, then the plan shows ready, review and missing-folder groups",
        async () => {
          await page.evaluate(() => {
            const seen = [];
            window.__progressLabels = seen;
            const record = () => {
              for (const el of document.querySelectorAll(".ow-busy-line span:last-child")) {
                const label = el.textContent ?? "";
                if (label && seen[seen.length - 1] !== label) seen.push(label);
              }
            };
            new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });
          });
          await control(base, "/__test/proxy", { delayMs: 400 });
          await button("Analizar").click();
          await text("Plan de Organización").waitFor({ timeout: 30_000 });
          await control(base, "/__test/proxy", { delayMs: 0 });
          const labels = await page.evaluate(() => window.__progressLabels);
          assert(labels[0] === "Analizando…", `first label: ${JSON.stringify(labels)}`);
          assert(labels.some((l) => /^\d+ archivos encontrados\. Analizando…$|^Analizando \d+ de \d+ archivos…$/.test(l)), `counts shown: ${JSON.stringify(labels)}`);
          await page.getByRole("button", { name: /Revisión necesaria/ }).waitFor();
          await button("Preparar carpeta").waitFor();
          await page.getByRole("checkbox", { name: "Seleccionar factura.pdf" }).waitFor();
          await shot(page, "e2e-03-plan");
        },
      ],
      [
        "prepare the missing folder: it exists on disk; analyse again",
        async () => {
          assert(!fs.existsSync(onDisk("Imágenes")), "Imágenes should not exist yet");
          await button("Preparar carpeta").click();
          await text("Las carpetas están listas.").waitFor();
          assert(fs.statSync(onDisk("Imágenes")).isDirectory(), "Imágenes was created");
          await shot(page, "e2e-04-prepared");
          await button("Analizar de nuevo").first().click();
          await page.getByRole("checkbox", { name: "Seleccionar foto1.jpg" }).waitFor();
        },
      ],
      [
        "approve the file that needs review",
        async () => {
          await openSection(/Revisión necesaria/);
          await button("Aprobar").click();
          await page.getByRole("checkbox", { name: "Seleccionar instalador.exe" }).waitFor();
        },
      ],
      [
        "organise a selection: the files move on disk and the results show",
        async () => {
          await page.getByRole("checkbox", { name: "Seleccionar factura.pdf" }).click();
          await page.getByRole("checkbox", { name: "Seleccionar foto1.jpg" }).click();
          await button("Organizar 2 archivos").click();
          await page.getByRole("heading", { name: "Resultado" }).waitFor();
          await text("2 de 2 archivos se organizaron").waitFor();
          assert(sameContent(onDisk("Documentos", "factura.pdf"), "factura.pdf"), "factura.pdf in Documentos");
          assert(sameContent(onDisk("Imágenes", "foto1.jpg"), "foto1.jpg"), "foto1.jpg in Imágenes");
          assert(!fs.existsSync(onDisk("factura.pdf")) && !fs.existsSync(onDisk("foto1.jpg")), "sources gone");
          assert(sameContent(onDisk("notas.txt"), "notas.txt"), "unselected file untouched");
          await shot(page, "e2e-05-results");
        },
      ],
      [
        "history and its detail; undo one change: the file is back with the same content",
        async () => {
          await button("Ver historial").click();
          await page.getByRole("heading", { name: "Historial" }).waitFor();
          await shot(page, "e2e-06-history");
          await button("Ver detalles").click();
          await button("← Historial").waitFor();
          await shot(page, "e2e-07-history-detail");
          const row = page.getByTestId("history-file-row").filter({ hasText: "factura.pdf" });
          await row.getByRole("button", { name: "Deshacer" }).click();
          await button("Sí, deshacer").click();
          await row.getByText("Cambio deshecho").waitFor();
          assert(sameContent(onDisk("factura.pdf"), "factura.pdf"), "factura.pdf back");
          assert(!fs.existsSync(onDisk("Documentos", "factura.pdf")), "no copy left in Documentos");
        },
      ],
      [
        "undo the whole operation: the other file is back too",
        async () => {
          await button("Deshacer esta organización").click();
          await button("Deshacer cambios").click();
          await page.getByTestId("history-file-row").filter({ hasText: "foto1.jpg" }).getByText("Cambio deshecho").waitFor();
          assert(sameContent(onDisk("foto1.jpg"), "foto1.jpg"), "foto1.jpg back");
          assert(!fs.existsSync(onDisk("Imágenes", "foto1.jpg")), "no copy left in Imágenes");
          await shot(page, "e2e-08-undone");
        },
      ],
      [
        "an agent lost after 'started' of an apply gives the unknown-outcome message",
        async () => {
          await page.getByRole("button", { name: "Carpetas", exact: true }).click();
          await button("Analizar").click();
          await page.getByRole("checkbox", { name: "Seleccionar notas.txt" }).click();
          await control(base, "/__test/proxy", { killAfterStarted: "apply.items" });
          await button("Organizar 1 archivo").click();
          await text("No pudimos confirmar si la operación terminó.").waitFor({ timeout: 30_000 });
          await text("Revisa el historial para confirmar qué se organizó antes de intentarlo de nuevo.").waitFor();
          await button("Ver historial").scrollIntoViewIfNeeded();
          await shot(page, "e2e-09-unknown-outcome");
          const calls = await control(base, "/__test/calls");
          const apply = calls.filter((c) => c.cmd === "desktop_call" && c.args?.command === "apply.items").pop();
          assert(apply?.reply?.value?.outcome === "unknown_mutation_outcome", `apply reply: ${JSON.stringify(apply?.reply)}`);
        },
      ],
      [
        "the next command starts a new agent; no page errors",
        async () => {
          await button("Ver historial").click();
          await page.getByRole("heading", { name: "Historial" }).waitFor();
          const real = problems.filter((p) => !/Failed to load resource/.test(p));
          assert(real.length === 0, `console errors: ${real.join(" | ")}`);
        },
      ],
    ], { perStepMs: 90_000, onFailure: async () => page && (await shot(page, "e2e-FAILED")) });
  } finally {
    if (browser) await browser.close();
    await harness.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

/**
 * A release feed on 127.0.0.1 signed with a key made for this run: the
 * manifest offers 0.1.2, whose package the harness verifies and installs.
 */
export async function startSignedFeed(dir) {
  const key = path.join(dir, "key");
  fs.mkdirSync(key);
  execFileSync("minisign", ["-G", "-W", "-p", path.join(key, "pub"), "-s", path.join(key, "sec")], { stdio: "ignore" });
  const payload = path.join(dir, "payload");
  fs.mkdirSync(payload);
  fs.writeFileSync(path.join(payload, "VERSION"), "0.1.2\n");
  // An installed folder must hold the program itself.
  fs.writeFileSync(path.join(payload, "desktop"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const pkg = path.join(dir, "vorlen-0.1.2.tar.gz");
  execFileSync("tar", ["-czf", pkg, "-C", payload, "."]);
  execFileSync("minisign", ["-S", "-s", path.join(key, "sec"), "-m", pkg, "-t", "vorlen version:0.1.2"], { stdio: "ignore" });
  const signature = fs.readFileSync(`${pkg}.minisig`).toString("base64");
  const pubkey = fs.readFileSync(path.join(key, "pub")).toString("base64");
  let port = 0;
  const server = http.createServer((req, res) => {
    if (req.url === "/releases/stable/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(
        JSON.stringify({
          version: "0.1.2",
          notes: "Correcciones de estabilidad.",
          pub_date: "2026-12-01T00:00:00Z",
          platforms: { "linux-x86_64": { url: `http://127.0.0.1:${port}/vorlen-0.1.2.tar.gz`, signature } },
        }),
      );
    } else if (req.url === "/vorlen-0.1.2.tar.gz") {
      const body = fs.readFileSync(pkg);
      res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": body.length });
      res.end(body);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;
  return {
    endpoint: `http://127.0.0.1:${port}/releases/stable/latest.json`,
    pubkey,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function runUpdateSuite() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), "vorlen-update-"));
  const appData = path.join(temp, "appdata");
  const install = path.join(temp, "install");
  fs.mkdirSync(appData);
  fs.mkdirSync(install);
  fs.writeFileSync(path.join(install, "VERSION"), "0.1.1\n");
  let feed;
  let harness;
  let browser;
  let page;
  try {
    feed = await startSignedFeed(temp);
    harness = startHarness(appData, [
      "--update-feed", feed.endpoint,
      "--update-pubkey", feed.pubkey,
      "--install-dir", install,
      "--current-version", "0.1.1",
    ]);
    const text = (s) => page.getByText(s).first();
    const button = (name) => page.getByRole("button", { name, exact: true });
    return await runSuite("browser update card (desktop-harness + local signed feed)", [
      [
        "a newer signed version is offered",
        async () => {
          const base = await harness.url;
          browser = await launchBrowser();
          ({ page } = await openPage(browser.context, base));
          await text("Hay una nueva versión de VORLEN").waitFor();
          await text("Versión 0.1.2").waitFor();
          await text("Correcciones de estabilidad.").waitFor();
          await shot(page, "e2e-10-update-offered");
        },
      ],
      [
        "installing swaps in the signed package; a restart that cannot happen is reported",
        async () => {
          await button("Actualizar").click();
          await text("Versión 0.1.2 instalada. Reinicia VORLEN para terminar de actualizar.").waitFor({ timeout: 30_000 });
          assert(fs.readFileSync(path.join(install, "VERSION"), "utf8") === "0.1.2\n", "installed folder holds 0.1.2");
          await button("Reiniciar ahora").click();
          await text("No se pudo reiniciar automáticamente. Cierra y vuelve a abrir VORLEN manualmente.").waitFor();
          await shot(page, "e2e-11-update-installed");
        },
      ],
    ], { perStepMs: 90_000, onFailure: async () => page && (await shot(page, "e2e-update-FAILED")) });
  } finally {
    if (browser) await browser.close();
    if (harness) await harness.stop();
    if (feed) await feed.close();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}
