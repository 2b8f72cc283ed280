import type { BatchApplyResultView } from "../api/types";
import { Button, Disclosure, StatusMessage } from "../components/common";
import { useRevealOnArrival } from "../components/reveal";

export interface ApplyResultsScreenProps {
  result: BatchApplyResultView;
  onViewHistory: () => void;
  onDone: () => void;
  onReanalyze?: () => void;
}

export function ApplyResultsScreen({ result, onViewHistory, onDone, onReanalyze }: ApplyResultsScreenProps) {
  const { applied, selected } = result.summary;
  const allOrganised = selected > 0 && applied === selected;
  const items = result.items ?? [];
  // A batch that did not organise everything arrives after a plan that may
  // have been scrolled far down: show its summary and focus it.
  const summaryRef = useRevealOnArrival<HTMLDivElement>(allOrganised ? undefined : result);
  const history = (primary: boolean) => (
    <Button key="history" variant={primary ? "primary" : "secondary"} label="Ver historial" onClick={onViewHistory} />
  );
  const reanalyze = (primary: boolean) =>
    onReanalyze ? (
      <Button key="reanalyze" variant={primary ? "primary" : "secondary"} label="Analizar de nuevo" onClick={onReanalyze} />
    ) : null;
  const done = (primary: boolean) => (
    <Button key="done" variant={primary ? "primary" : "secondary"} label="Volver a la carpeta" onClick={onDone} />
  );
  const buttons = allOrganised
    ? [history(true), reanalyze(false), done(false)]
    : onReanalyze
      ? [reanalyze(true), history(false), done(false)]
      : [done(true), history(false)];

  return (
    <section aria-labelledby="results-heading" className="ow-stack">
      <h1 id="results-heading" className="ow-heading">
        Resultado
      </h1>
      <StatusMessage
        ref={allOrganised ? undefined : summaryRef}
        severity={result.summaryMessage.severity}
        title={result.summaryMessage.title}
        detail={result.summaryMessage.detail}
      />
      <p className="ow-small ow-muted">{`${applied} de ${selected} archivos se organizaron`}</p>
      {items.length > 0 ? (
        <Disclosure label="Ver detalles">
          <ul aria-label="Archivos procesados" className="ow-stack" style={{ gap: "0.375rem" }}>
            {items.map((item) => (
              <li key={item.policyDecisionId} className="ow-small">
                <span className="ow-medium">
                  {item.filename ?? "Archivo"}
                  {" — "}
                  {item.message.title}
                </span>
                <span className="ow-muted">{`. ${item.message.detail}`}</span>
              </li>
            ))}
          </ul>
        </Disclosure>
      ) : null}
      <div className="ow-buttons" style={{ marginTop: "0.5rem" }}>
        {buttons}
      </div>
    </section>
  );
}
