import type {
  BatchApplyAnswer,
  BatchApplyResultView,
  DestinationSetupAnswer,
  DestinationSetupResultView,
  Envelope,
  UndoBatchAnswer,
  UndoBatchResultView,
  UndoResultView,
  UserMessageView,
} from "./types";

export type OutcomeContext = "apply" | "review" | "managed_root" | "undo_restore" | "destination_setup";

export const unknownOutcomeDetail: Record<OutcomeContext, string> = {
  apply: "Revisa el historial para confirmar qué se organizó antes de intentarlo de nuevo.",
  review: "Actualizaremos la vista para mostrar el estado más reciente antes de tu próxima decisión.",
  managed_root: "Actualizaremos la lista de carpetas para mostrar el estado más reciente.",
  undo_restore: "Revisa la carpeta original para confirmar si el archivo ya está ahí.",
  destination_setup: "Analiza la carpeta de nuevo para comprobar su estado antes de intentarlo otra vez.",
};

export interface OutcomeText {
  title: string;
  detail: string;
}

function messageOf(envelope: { message?: unknown }): string {
  return typeof envelope.message === "string" ? envelope.message : "";
}

/** Title and detail for an envelope, or undefined for "ok". */
export function outcomeMessage(envelope: Envelope, context: OutcomeContext): OutcomeText | undefined {
  switch (envelope.outcome) {
    case "ok":
      return undefined;
    case "product_error":
      return { title: "No se pudo completar la acción.", detail: messageOf(envelope) };
    case "unknown_mutation_outcome":
      return { title: "No pudimos confirmar si la operación terminó.", detail: unknownOutcomeDetail[context] };
    case "retryable_interrupted":
      return {
        title: "Se interrumpió la conexión antes de empezar.",
        detail: "No se realizó ningún cambio. Puedes intentarlo de nuevo.",
      };
    case "transport_unavailable":
      return { title: "VORLEN no está disponible en este momento.", detail: messageOf(envelope) };
    default:
      return unhandledOutcome(envelope);
  }
}

export function unhandledOutcome(value: unknown): never {
  throw new Error("outcomeMessages: unhandled outcome variant: " + JSON.stringify(value));
}

/** A message the interface composes itself: always an error with no suggested action. */
export function composedMessage(envelope: Envelope, context: OutcomeContext): UserMessageView {
  const text = outcomeMessage(envelope, context) ?? { title: "", detail: "" };
  return { title: text.title, detail: text.detail, severity: "error", suggestedAction: "none" };
}

export type ClassifiedOutcome<R> =
  | { kind: "result"; result: R }
  | { kind: "known_no_result"; message: UserMessageView }
  | { kind: "unknown" };

function classifyEnvelope<R>(
  envelope: Envelope,
  context: OutcomeContext,
  fromResult: (result: unknown) => ClassifiedOutcome<R>,
): ClassifiedOutcome<R> {
  switch (envelope.outcome) {
    case "ok":
      return fromResult(envelope.result);
    case "unknown_mutation_outcome":
      return { kind: "unknown" };
    case "product_error":
    case "retryable_interrupted":
    case "transport_unavailable":
      return { kind: "known_no_result", message: composedMessage(envelope, context) };
    default:
      return unhandledOutcome(envelope);
  }
}

function outcomeOf(result: unknown): unknown {
  return typeof result === "object" && result !== null ? (result as { outcome?: unknown }).outcome : undefined;
}

function rootAware<R>(okOutcome: string, noResultOutcome: string) {
  return (result: unknown): ClassifiedOutcome<R> => {
    const outcome = outcomeOf(result);
    if (outcome === okOutcome) return { kind: "result", result: result as R };
    if (outcome === noResultOutcome) {
      return { kind: "known_no_result", message: (result as { message: UserMessageView }).message };
    }
    return unhandledOutcome(result);
  };
}

// The classifiers take any envelope: the shell's answer is read, not trusted,
// so a result of another shape throws instead of being shown as a guess.
export function classifyApplyOutcome(envelope: Envelope<BatchApplyAnswer> | Envelope): ClassifiedOutcome<BatchApplyResultView> {
  return classifyEnvelope(envelope, "apply", rootAware<BatchApplyResultView>("ok", "managed_root_unavailable"));
}

export function classifyDestinationSetupOutcome(
  envelope: Envelope<DestinationSetupAnswer> | Envelope,
): ClassifiedOutcome<DestinationSetupResultView> {
  return classifyEnvelope(
    envelope,
    "destination_setup",
    rootAware<DestinationSetupResultView>("ok", "managed_root_unavailable"),
  );
}

export function classifyUndoBatchOutcome(envelope: Envelope<UndoBatchAnswer> | Envelope): ClassifiedOutcome<UndoBatchResultView> {
  return classifyEnvelope(envelope, "undo_restore", rootAware<UndoBatchResultView>("ok", "unavailable"));
}

export interface UndoCallRecord {
  transactionId: string;
  result: Envelope<UndoResultView>;
}

export type UndoOutcome =
  | { kind: "succeeded"; result: UndoResultView }
  | { kind: "rejected"; message: UserMessageView }
  | { kind: "unknown" };

export function classifyUndoOutcome(record: UndoCallRecord): UndoOutcome {
  const envelope = record.result;
  switch (envelope.outcome) {
    case "ok": {
      const view = envelope.result;
      if (view?.status === "succeeded") return { kind: "succeeded", result: view };
      if ((view?.status === "rejected" || view?.status === "failed") && view.message) {
        return { kind: "rejected", message: view.message };
      }
      return unhandledOutcome(view);
    }
    case "unknown_mutation_outcome":
      return { kind: "unknown" };
    case "product_error":
    case "retryable_interrupted":
    case "transport_unavailable":
      return { kind: "rejected", message: composedMessage(envelope, "undo_restore") };
    default:
      return unhandledOutcome(envelope);
  }
}
