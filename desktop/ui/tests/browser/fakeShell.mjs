// A stand-in for the desktop shell used by the browser tests when no harness
// is given: serves the built page with the window's content security policy
// and answers the bridge over HTTP from an in-memory, scripted agent.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";

export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'; connect-src 'self'";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

const msg = (title, detail = "", severity = "info") => ({ title, detail, severity, suggestedAction: "none" });
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const ok = (result) => ({ outcome: "ok", result });
const ROOT_ID = uuid(1);

/** The one organised batch of a scenario, as the history answers it (items only in its detail). */
const batchEntry = (items, organised, undoneCount) => ({
  rowType: "entry",
  outcome: "found",
  batchId: uuid(800),
  startedAt: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
  completedAt: null,
  status: "completed",
  managedRootId: ROOT_ID,
  items,
  summaryMessage: msg(`Se organizaron ${organised} archivos`, "Puedes deshacer cualquiera de estos cambios."),
  recoveryMessage: undoneCount > 0 ? msg(`${undoneCount} cambio deshecho`, "") : null,
});

export function createScenario() {
  const root = { id: uuid(1), displayPath: "/home/ana/Descargas", status: "available" };
  const state = {
    roots: [],
    pickerAnswers: ["/home/ana/Descargas"],
    prepared: false,
    applied: [],
    undone: new Set(),
    update: { rid: 1, version: "0.1.2", body: "Correcciones y mejoras de estabilidad." },
    analysisDelayMs: 0,
    applyDelayMs: 0,
  };
  const readyNames = ["factura-marzo.pdf", "contrato-alquiler.docx", "notas-reunion.txt", "presupuesto-2026.xlsx"];
  const items = () => {
    const out = readyNames.map((name, i) => ({
      actionId: uuid(100 + i),
      filename: name,
      sourceDisplayPath: `/home/ana/Descargas/${name}`,
      destinationDisplayPath: `/home/ana/Descargas/Documentos/${name}`,
      status: state.applied.includes(uuid(100 + i)) ? "no_action" : "ready",
      title: state.applied.includes(uuid(100 + i)) ? "Ya organizado" : "Listo para organizar",
      detail: "Se moverá a Documentos.",
      severity: "info",
      selectable: !state.applied.includes(uuid(100 + i)),
      needsReviewAction: false,
    }));
    out.push({
      actionId: uuid(200),
      filename: "instalador-desconocido.exe",
      sourceDisplayPath: "/home/ana/Descargas/instalador-desconocido.exe",
      destinationDisplayPath: "/home/ana/Descargas/Programas/instalador-desconocido.exe",
      status: "review_required",
      title: "Necesita tu revisión",
      detail: "Los programas se mueven solo con tu aprobación.",
      severity: "attention",
      selectable: false,
      needsReviewAction: true,
    });
    for (let i = 0; i < 2; i += 1) {
      const name = `foto-vacaciones-${i + 1}.jpg`;
      out.push({
        actionId: uuid(300 + i),
        filename: name,
        sourceDisplayPath: `/home/ana/Descargas/${name}`,
        destinationDisplayPath: `/home/ana/Descargas/Imágenes/${name}`,
        status: state.prepared ? "ready" : "conflict",
        title: state.prepared ? "Listo para organizar" : "Falta la carpeta de destino",
        detail: "La carpeta Imágenes no existe.",
        severity: "attention",
        selectable: state.prepared,
        needsReviewAction: false,
      });
    }
    out.push({
      actionId: uuid(400),
      filename: "package.json",
      sourceDisplayPath: "/home/ana/Descargas/proyecto/package.json",
      destinationDisplayPath: null,
      status: "protected",
      title: "Protegido",
      detail: "Forma parte de un proyecto de software.",
      severity: "info",
      selectable: false,
      needsReviewAction: false,
    });
    return out;
  };
  const attentions = () =>
    state.prepared
      ? []
      : [
          {
            variant: "missing_destination_folder",
            categoryLabel: "Imagen",
            destinationLabel: "Imágenes",
            destinationCategory: "images",
            message: msg(
              "Falta la carpeta Imágenes",
              "2 archivos necesitan la carpeta Imágenes para organizarse.\n\nPuedes crearla automáticamente para continuar.",
              "attention",
            ),
            affectedFilenames: ["foto-vacaciones-1.jpg", "foto-vacaciones-2.jpg"],
            affectedActionIds: [uuid(300), uuid(301)],
          },
        ];
  const plan = () => {
    const list = items();
    const count = (s) => list.filter((i) => i.status === s).length;
    return {
      outcome: "ok",
      id: uuid(900),
      managedRootId: root.id,
      rootDisplayPath: root.displayPath,
      items: list,
      attentions: attentions(),
      summary: {
        filesTotal: list.length,
        ready: count("ready"),
        reviewRequired: count("review_required"),
        conflicts: count("conflict"),
        invalid: 0,
        blocked: 0,
        skipped: 0,
        noAction: count("no_action"),
        protected: count("protected"),
        issues: 0,
      },
      structuralProtectionNote: null,
    };
  };
  const historyItems = () =>
    state.applied.map((id, i) => ({
      policyDecisionId: id,
      inputIndex: i,
      status: "applied",
      transactionId: uuid(5000 + i),
      filename: readyNames[Number(id.slice(-3)) - 100] ?? "archivo",
      categoryLabel: state.undone.has(uuid(5000 + i)) ? null : "Documentos",
      undoAvailable: !state.undone.has(uuid(5000 + i)),
      alreadyUndone: state.undone.has(uuid(5000 + i)),
      message: msg(state.undone.has(uuid(5000 + i)) ? "Cambio deshecho" : "Organizado", ""),
      sourceDisplayPath: `/home/ana/Descargas/${readyNames[Number(id.slice(-3)) - 100]}`,
      destinationDisplayPath: `/home/ana/Descargas/Documentos/${readyNames[Number(id.slice(-3)) - 100]}`,
    }));
  const entry = (withItems) =>
    batchEntry(withItems ? historyItems() : null, state.applied.length, state.undone.size);

  const agent = {
    "managed_roots.list": () => ok({ roots: state.roots }),
    "managed_roots.add": (p) => {
      if (state.roots.some((r) => r.displayPath === p.path)) {
        return { outcome: "product_error", kind: "invalid_params", code: "already_registered", message: "Esta carpeta ya está agregada." };
      }
      state.roots.push({ ...root, displayPath: p.path });
      return ok({ id: root.id, displayPath: p.path, status: "available" });
    },
    "managed_roots.remove": (p) => {
      state.roots = state.roots.filter((r) => r.id !== p.managedRootId);
      return ok({ managedRootId: p.managedRootId, status: "succeeded", message: null });
    },
    "analysis.run": async () => {
      if (state.analysisDelayMs) await new Promise((r) => setTimeout(r, state.analysisDelayMs));
      const list = items();
      return ok({
        outcome: "ok",
        scanId: uuid(700),
        items: list.map((i) => ({ fileId: i.actionId, filename: i.filename, sourceDisplayPath: i.sourceDisplayPath, policyDecisionId: i.actionId })),
        failures: [],
        filesDiscovered: list.length,
        protectedTreesMessage: msg("Encontramos 1 proyecto de software", "VORLEN no tocará sus archivos."),
      });
    },
    "plan.create": () => ok(plan()),
    "review.approve": (p) => ok({ policyDecisionId: p.policyDecisionId, status: "succeeded", message: null }),
    "review.skip": (p) => ok({ policyDecisionId: p.policyDecisionId, status: "succeeded", message: null }),
    "destination_setup.prepare": () => {
      state.prepared = true;
      return ok({
        outcome: "ok",
        setupId: uuid(600),
        managedRootId: root.id,
        items: [{ destinationCategory: "images", categoryLabel: "Imágenes", destinationLabel: "Imágenes", status: "prepared", message: msg("Creamos la carpeta Imágenes", "Ya puedes organizar estos archivos.") }],
        summaryMessage: msg("Preparamos 1 carpeta", ""),
      });
    },
    "apply.items": async (p) => {
      if (state.applyDelayMs) await new Promise((r) => setTimeout(r, state.applyDelayMs));
      state.applied.push(...p.policyDecisionIds);
      const n = p.policyDecisionIds.length;
      return ok({
        outcome: "ok",
        batchId: uuid(800),
        status: "completed",
        startedAt: new Date().toISOString(),
        completedAt: new Date().toISOString(),
        managedRootId: root.id,
        items: p.policyDecisionIds.map((id, i) => ({
          policyDecisionId: id,
          inputIndex: i,
          filename: readyNames[Number(id.slice(-3)) - 100] ?? "foto.jpg",
          status: "applied",
          transactionId: uuid(5000 + i),
          sourceDisplayPath: null,
          destinationDisplayPath: null,
          message: msg("Organizado", "Se movió a Documentos"),
          sourceUnchangedConfirmed: true,
        })),
        summary: { selected: n, processed: n, applied: n, notApplied: 0, skipped: 0, invalid: 0 },
        summaryMessage: msg(`Organizamos ${n} archivos`, "Puedes deshacer los cambios desde el historial."),
      });
    },
    "history.list_recent": () => ok({ rows: state.applied.length ? [entry(false)] : [] }),
    "history.get_batch": () => ok(entry(true)),
    "recovery.undo_transaction": (p) => {
      state.undone.add(p.transactionId);
      return ok({ transactionId: p.transactionId, recoveryId: uuid(1000), status: "succeeded", restoredDisplayPath: null, message: null });
    },
    "recovery.undo_batch": () => {
      state.applied.forEach((_, i) => state.undone.add(uuid(5000 + i)));
      return ok({ outcome: "ok", batchId: uuid(800), items: [], eligibleCount: 1, restoredCount: 1, notRestoredCount: 0, summaryMessage: msg("Deshicimos la organización", "") });
    },
  };
  return { state, agent, root };
}

/**
 * One registered folder whose plan holds `count` ready files (file00001.pdf, ...)
 * and nothing else. `state.answers` may replace any agent command's answer.
 */
export function createReadyPlanScenario(count) {
  const root = { id: uuid(1), displayPath: "/home/ana/Descargas", status: "available" };
  const name = (i) => `file${String(i + 1).padStart(5, "0")}.pdf`;
  const items = Array.from({ length: count }, (_, i) => ({
    actionId: uuid(100_000 + i),
    filename: name(i),
    sourceDisplayPath: `/home/ana/Descargas/${name(i)}`,
    destinationDisplayPath: `/home/ana/Descargas/Documentos/${name(i)}`,
    status: "ready",
    title: "Listo para organizar",
    detail: "Se moverá a Documentos.",
    severity: "info",
    selectable: true,
    needsReviewAction: false,
  }));
  const state = { roots: [root], pickerAnswers: [], update: null, answers: {} };
  const agent = {
    "managed_roots.list": () => ok({ roots: state.roots }),
    "analysis.run": () =>
      ok({
        outcome: "ok",
        scanId: uuid(700),
        items: items.map((i) => ({ fileId: i.actionId, filename: i.filename, sourceDisplayPath: i.sourceDisplayPath, policyDecisionId: i.actionId })),
        failures: [],
        filesDiscovered: count,
        protectedTreesMessage: null,
      }),
    "plan.create": () =>
      ok({
        outcome: "ok",
        id: uuid(900),
        managedRootId: root.id,
        rootDisplayPath: root.displayPath,
        items,
        attentions: [],
        summary: { filesTotal: count, ready: count, reviewRequired: 0, conflicts: 0, invalid: 0, blocked: 0, skipped: 0, noAction: 0, protected: 0, issues: 0 },
        structuralProtectionNote: null,
      }),
    "apply.items": () => ok({ outcome: "managed_root_unavailable", message: msg("No encontramos la carpeta", "Comprueba que el disco esté conectado.", "error") }),
    "history.list_recent": () => ok({ rows: [] }),
  };
  return { state, agent, root, items };
}

/**
 * One registered folder with one batch of `count` organised files
 * (file00001.pdf, ...), each undoable until a single undo takes it back.
 */
export function createLargeHistoryScenario(count) {
  const root = { id: uuid(1), displayPath: "/home/ana/Descargas", status: "available" };
  const name = (i) => `file${String(i + 1).padStart(5, "0")}.pdf`;
  const undone = new Set();
  const items = () =>
    Array.from({ length: count }, (_, i) => {
      const transactionId = uuid(500_000 + i);
      const back = undone.has(transactionId);
      return {
        policyDecisionId: uuid(100_000 + i),
        inputIndex: i,
        status: "applied",
        transactionId,
        filename: name(i),
        categoryLabel: back ? null : "Documentos",
        undoAvailable: !back,
        alreadyUndone: back,
        message: msg(back ? "Devuelto a su ubicación original" : "Organizado", ""),
        sourceDisplayPath: `/home/ana/Descargas/${name(i)}`,
        destinationDisplayPath: `/home/ana/Descargas/Documentos/${name(i)}`,
      };
    });
  const entry = (withItems) => batchEntry(withItems ? items() : null, count, undone.size);
  const state = { roots: [root], pickerAnswers: [], update: null, answers: {}, undone };
  const agent = {
    "managed_roots.list": () => ok({ roots: state.roots }),
    "history.list_recent": () => ok({ rows: [entry(false)] }),
    "history.get_batch": () => ok(entry(true)),
    "recovery.undo_transaction": (p) => {
      undone.add(p.transactionId);
      return ok({ transactionId: p.transactionId, recoveryId: uuid(1000), status: "succeeded", restoredDisplayPath: null, message: null });
    },
  };
  return { state, agent, root };
}

export async function startFakeShell(distDir, scenario = createScenario()) {
  const streams = new Set();
  const listened = new Set();
  const calls = [];
  const emit = (event, payload) => {
    if (!listened.has(event)) return;
    for (const res of streams) res.write(`data: ${JSON.stringify({ event, payload })}\n\n`);
  };
  const framework = {
    "plugin:dialog|open": () => scenario.state.pickerAnswers.shift() ?? null,
    "plugin:event|listen": (args) => {
      listened.add(args.event);
      return 0;
    },
    "plugin:updater|check": () => scenario.state.update,
    "plugin:updater|download_and_install": async () => {
      emit("updater-download", { event: "Started", data: { contentLength: 1000 } });
      emit("updater-download", { event: "Progress", data: { chunkLength: 400 } });
      await new Promise((r) => setTimeout(r, 300));
      emit("updater-download", { event: "Finished" });
      return null;
    },
    "plugin:resources|close": () => null,
    "plugin:process|restart": () => {
      throw new Error("restart is not available in this test");
    },
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (req.method === "POST" && url.pathname === "/__bridge/invoke") {
      let body = "";
      for await (const chunk of req) body += chunk;
      const { cmd, args } = JSON.parse(body);
      calls.push({ cmd, args });
      let reply;
      try {
        if (cmd === "desktop_call") {
          const override = scenario.state.answers?.[args.command];
          const handler = override !== undefined ? (typeof override === "function" ? override : () => override) : scenario.agent[args.command];
          const value = handler ? await handler(args.params ?? {}) : { outcome: "transport_unavailable", message: `unknown command: ${args.command}` };
          if (args.command === "analysis.run") {
            emit("analysis-progress", { requestId: "req-1", managedRootId: args.params.managedRootId, filesDiscovered: 8, filesProcessed: null });
          }
          reply = { ok: true, value };
        } else if (framework[cmd]) {
          reply = { ok: true, value: await framework[cmd](args ?? {}) };
        } else {
          reply = { ok: false, error: `command ${cmd} not allowed` };
        }
      } catch (error) {
        reply = { ok: false, error: String(error?.message ?? error) };
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(reply));
      return;
    }
    if (url.pathname === "/__bridge/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    let file = path.join(distDir, decodeURIComponent(url.pathname));
    if (!file.startsWith(distDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(distDir, "index.html");
    }
    const type = TYPES[path.extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    scenario,
    calls,
    emit,
    async close() {
      for (const res of streams) res.end();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
