import { describe, expect, it } from "vitest";
import {
  classifyApplyOutcome,
  classifyDestinationSetupOutcome,
  classifyUndoBatchOutcome,
  classifyUndoOutcome,
  outcomeMessage,
  unhandledOutcome,
  unknownOutcomeDetail,
  type OutcomeContext,
} from "../../src/api/outcomeMessages";
import type { Envelope } from "../../src/api/types";
import { batchResult, msg } from "./fixtures";

const contexts: OutcomeContext[] = ["apply", "review", "managed_root", "undo_restore", "destination_setup"];

const expectedUnknownDetail: Record<OutcomeContext, string> = {
  apply: "Revisa el historial para confirmar qué se organizó antes de intentarlo de nuevo.",
  review: "Actualizaremos la vista para mostrar el estado más reciente antes de tu próxima decisión.",
  managed_root: "Actualizaremos la lista de carpetas para mostrar el estado más reciente.",
  undo_restore: "Revisa la carpeta original para confirmar si el archivo ya está ahí.",
  destination_setup: "Analiza la carpeta de nuevo para comprobar su estado antes de intentarlo otra vez.",
};

describe("outcomeMessage", () => {
  const cases: [Envelope, (context: OutcomeContext) => { title: string; detail: string } | undefined][] = [
    [{ outcome: "ok", result: null }, () => undefined],
    [
      { outcome: "product_error", kind: "invalid_params", code: "x", message: "Esta carpeta ya está agregada." },
      () => ({ title: "No se pudo completar la acción.", detail: "Esta carpeta ya está agregada." }),
    ],
    [
      { outcome: "unknown_mutation_outcome" },
      (context) => ({ title: "No pudimos confirmar si la operación terminó.", detail: expectedUnknownDetail[context] }),
    ],
    [
      { outcome: "retryable_interrupted" },
      () => ({
        title: "Se interrumpió la conexión antes de empezar.",
        detail: "No se realizó ningún cambio. Puedes intentarlo de nuevo.",
      }),
    ],
    [
      { outcome: "transport_unavailable", message: "sidecar is not active" },
      () => ({ title: "VORLEN no está disponible en este momento.", detail: "sidecar is not active" }),
    ],
  ];

  for (const [envelope, expected] of cases) {
    for (const context of contexts) {
      it(`${envelope.outcome} in ${context}`, () => {
        expect(outcomeMessage(envelope, context)).toEqual(expected(context));
      });
    }
  }

  it("keeps the detail table exact", () => {
    expect(unknownOutcomeDetail).toEqual(expectedUnknownDetail);
  });

  it("refuses an envelope it does not know", () => {
    expect(() => outcomeMessage({ outcome: "weird" } as unknown as Envelope, "apply")).toThrow(
      'outcomeMessages: unhandled outcome variant: {"outcome":"weird"}',
    );
    expect(() => unhandledOutcome({ a: 1 })).toThrow('outcomeMessages: unhandled outcome variant: {"a":1}');
  });
});

describe("classifiers", () => {
  const unavailable = { outcome: "managed_root_unavailable", message: msg("La carpeta no está disponible", "Conéctala", "error") };

  it("batch apply: result, root unavailable, unknown, envelope failures", () => {
    const result = batchResult(2, 2);
    expect(classifyApplyOutcome({ outcome: "ok", result })).toEqual({ kind: "result", result });
    expect(classifyApplyOutcome({ outcome: "ok", result: unavailable })).toEqual({
      kind: "known_no_result",
      message: unavailable.message,
    });
    expect(classifyApplyOutcome({ outcome: "unknown_mutation_outcome" })).toEqual({ kind: "unknown" });
    expect(classifyApplyOutcome({ outcome: "transport_unavailable", message: "sidecar is not active" })).toEqual({
      kind: "known_no_result",
      message: {
        title: "VORLEN no está disponible en este momento.",
        detail: "sidecar is not active",
        severity: "error",
        suggestedAction: "none",
      },
    });
    expect(() => classifyApplyOutcome({ outcome: "ok", result: { outcome: "nope" } })).toThrow(
      'outcomeMessages: unhandled outcome variant: {"outcome":"nope"}',
    );
  });

  it("destination setup uses its own context for composed messages", () => {
    expect(classifyDestinationSetupOutcome({ outcome: "retryable_interrupted" })).toMatchObject({
      kind: "known_no_result",
      message: { title: "Se interrumpió la conexión antes de empezar.", severity: "error" },
    });
    expect(classifyDestinationSetupOutcome({ outcome: "ok", result: unavailable })).toMatchObject({ kind: "known_no_result" });
  });

  it("batch undo: a failed history lookup is known_no_result", () => {
    const lookup = { outcome: "unavailable", message: msg("No pudimos mostrar los detalles de esta operación.", "x", "error") };
    expect(classifyUndoBatchOutcome({ outcome: "ok", result: lookup })).toEqual({ kind: "known_no_result", message: lookup.message });
    expect(() => classifyUndoBatchOutcome({ outcome: "ok", result: unavailable })).toThrow(/unhandled outcome variant/);
  });

  it("single undo: succeeded, failed with the agent's message, unknown, composed", () => {
    const agentMessage = msg("No pudimos deshacer este cambio.", "El archivo ya no está.", "error");
    const t = "t-1";
    expect(classifyUndoOutcome({ transactionId: t, result: { outcome: "ok", result: { transactionId: t, status: "succeeded", message: null } } }).kind).toBe(
      "succeeded",
    );
    expect(
      classifyUndoOutcome({ transactionId: t, result: { outcome: "ok", result: { transactionId: t, status: "failed", message: agentMessage } } }),
    ).toEqual({ kind: "rejected", message: agentMessage });
    expect(classifyUndoOutcome({ transactionId: t, result: { outcome: "unknown_mutation_outcome" } })).toEqual({ kind: "unknown" });
    expect(classifyUndoOutcome({ transactionId: t, result: { outcome: "product_error", message: "bad id" } })).toEqual({
      kind: "rejected",
      message: { title: "No se pudo completar la acción.", detail: "bad id", severity: "error", suggestedAction: "none" },
    });
  });
});
