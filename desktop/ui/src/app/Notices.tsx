import type { ReactNode } from "react";
import { X } from "lucide-react";
import {
  classifyApplyOutcome,
  classifyDestinationSetupOutcome,
  classifyUndoBatchOutcome,
  classifyUndoOutcome,
  outcomeMessage,
} from "../api/outcomeMessages";
import type { BatchApplyResultView, Severity } from "../api/types";
import { Button, IconButton, StatusMessage } from "../components/common";
import type { ApplyNoticeEntry, SetupNoticeEntry, UndoBatchNoticeEntry, UndoNoticeEntry } from "./notices";

export interface NoticeLists {
  apply: ApplyNoticeEntry[];
  setup: SetupNoticeEntry[];
  undo: UndoNoticeEntry[];
  undoBatch: UndoBatchNoticeEntry[];
}

export interface NoticeActions {
  dismiss: (kind: keyof NoticeLists, id: string) => void;
  openResult: (id: string, result: BatchApplyResultView) => void;
  openHistory: (kind: keyof NoticeLists, id: string) => void;
  openFolder: (id: string, managedRootId: string) => void;
  openBatch: (kind: keyof NoticeLists, id: string, batchId: string) => void;
}

interface Rendered {
  severity: Severity;
  title: string;
  detail?: string;
  open?: ReactNode;
}

function NoticeShell({ rendered, onDismiss }: { rendered: Rendered; onDismiss: () => void }) {
  return (
    <StatusMessage
      severity={rendered.severity}
      title={rendered.title}
      detail={rendered.detail}
      action={
        <div className="ow-row" style={{ gap: "0.5rem", width: "100%", justifyContent: "flex-end" }}>
          {rendered.open}
          <IconButton label="Descartar aviso" icon={<X size={14} aria-hidden="true" />} onClick={onDismiss} />
        </div>
      }
    />
  );
}

export function ApplyNotice({ entry, actions }: { entry: ApplyNoticeEntry; actions: NoticeActions }) {
  const classified = classifyApplyOutcome(entry.outcome);
  let rendered: Rendered;
  if (classified.kind === "result") {
    rendered = {
      severity: "info",
      title: "Organización terminada",
      detail: classified.result.summaryMessage.title,
      open: (
        <Button variant="primary" label="Ver resultado" onClick={() => actions.openResult(entry.id, classified.result)} />
      ),
    };
  } else if (classified.kind === "known_no_result") {
    rendered = { severity: "error", title: classified.message.title, detail: classified.message.detail };
  } else {
    const text = outcomeMessage(entry.outcome, "apply");
    rendered = {
      severity: "attention",
      title: text?.title ?? "",
      detail: text?.detail,
      open: <Button variant="primary" label="Ver historial" onClick={() => actions.openHistory("apply", entry.id)} />,
    };
  }
  return <NoticeShell rendered={rendered} onDismiss={() => actions.dismiss("apply", entry.id)} />;
}

export function DestinationSetupNotice({ entry, actions }: { entry: SetupNoticeEntry; actions: NoticeActions }) {
  const classified = classifyDestinationSetupOutcome(entry.outcome);
  const open = (
    <Button variant="primary" label="Ir a la carpeta" onClick={() => actions.openFolder(entry.id, entry.correlationId)} />
  );
  let rendered: Rendered;
  if (classified.kind === "result") {
    rendered = {
      severity: classified.result.summaryMessage.severity,
      title: "VORLEN terminó de preparar carpetas",
      detail: classified.result.summaryMessage.title,
      open,
    };
  } else if (classified.kind === "known_no_result") {
    rendered = { severity: "error", title: classified.message.title, detail: classified.message.detail, open };
  } else {
    const text = outcomeMessage(entry.outcome, "destination_setup");
    rendered = { severity: "attention", title: text?.title ?? "", detail: text?.detail, open };
  }
  return <NoticeShell rendered={rendered} onDismiss={() => actions.dismiss("setup", entry.id)} />;
}

export function UndoNotice({ entry, actions }: { entry: UndoNoticeEntry; actions: NoticeActions }) {
  const classified = classifyUndoOutcome(entry.outcome);
  const open = (
    <Button
      variant="primary"
      label="Ver historial"
      onClick={() => actions.openBatch("undo", entry.id, entry.correlationId)}
    />
  );
  let rendered: Rendered;
  if (classified.kind === "succeeded") {
    rendered = {
      severity: "info",
      title: "Cambio deshecho",
      detail: "VORLEN devolvió el archivo a su ubicación original.",
      open,
    };
  } else if (classified.kind === "rejected") {
    rendered = { severity: "error", title: classified.message.title, detail: classified.message.detail, open };
  } else {
    const text = outcomeMessage(entry.outcome.result, "undo_restore");
    rendered = { severity: "attention", title: text?.title ?? "", detail: text?.detail, open };
  }
  return <NoticeShell rendered={rendered} onDismiss={() => actions.dismiss("undo", entry.id)} />;
}

/** A whole-batch undo that finished after its detail screen was left. */
export function UndoBatchNotice({ entry, actions }: { entry: UndoBatchNoticeEntry; actions: NoticeActions }) {
  const classified = classifyUndoBatchOutcome(entry.outcome);
  const open = (
    <Button
      variant="primary"
      label="Ver historial"
      onClick={() => actions.openBatch("undoBatch", entry.id, entry.correlationId)}
    />
  );
  let rendered: Rendered;
  if (classified.kind === "result") {
    const message = classified.result.summaryMessage;
    rendered = { severity: message.severity, title: message.title, detail: message.detail, open };
  } else if (classified.kind === "known_no_result") {
    rendered = { severity: "error", title: classified.message.title, detail: classified.message.detail, open };
  } else {
    rendered = {
      severity: "attention",
      title: "No pudimos confirmar si deshacer la organización terminó.",
      detail: "Vuelve a esta pantalla más tarde para ver el estado más reciente.",
      open,
    };
  }
  return <NoticeShell rendered={rendered} onDismiss={() => actions.dismiss("undoBatch", entry.id)} />;
}

const KIND_ORDER: Record<keyof NoticeLists, number> = { apply: 0, setup: 1, undo: 2, undoBatch: 3 };

export function NoticesArea({ lists, actions }: { lists: NoticeLists; actions: NoticeActions }) {
  const merged = [
    ...lists.apply.map((entry) => ({ kind: "apply" as const, entry })),
    ...lists.setup.map((entry) => ({ kind: "setup" as const, entry })),
    ...lists.undo.map((entry) => ({ kind: "undo" as const, entry })),
    ...lists.undoBatch.map((entry) => ({ kind: "undoBatch" as const, entry })),
  ];
  if (merged.length === 0) return null;
  // Stable sort: equal times keep apply, setup, undo order.
  merged.sort((a, b) => a.entry.receivedAt - b.entry.receivedAt || KIND_ORDER[a.kind] - KIND_ORDER[b.kind]);
  return (
    <section aria-label="Avisos de organización" className="ow-notices">
      {merged.map((item) => {
        switch (item.kind) {
          case "apply":
            return <ApplyNotice key={item.entry.id} entry={item.entry} actions={actions} />;
          case "setup":
            return <DestinationSetupNotice key={item.entry.id} entry={item.entry} actions={actions} />;
          case "undo":
            return <UndoNotice key={item.entry.id} entry={item.entry} actions={actions} />;
          case "undoBatch":
            return <UndoBatchNotice key={item.entry.id} entry={item.entry} actions={actions} />;
        }
      })}
    </section>
  );
}
