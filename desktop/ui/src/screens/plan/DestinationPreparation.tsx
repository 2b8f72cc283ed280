import { TriangleAlert } from "lucide-react";
import type { DestinationSetupItemResultView, PlanAttentionView } from "../../api/types";
import { Button, Disclosure, SidePanel, StatusMessage } from "../../components/common";
import {
  PREPARATION_FILENAMES_SHOWN,
  missingFoldersBanner,
  moreFilesLine,
  preparationDescription,
  prepareFoldersLabel,
} from "./planModel";

export function MissingFoldersBanner({
  count,
  onViewDetails,
  onPrepareAll,
  preparing,
}: {
  count: number;
  onViewDetails: () => void;
  onPrepareAll: () => void;
  preparing: boolean;
}) {
  return (
    <div className="ow-banner" data-testid="missing-folders-banner">
      <p className="ow-banner__text">{missingFoldersBanner(count)}</p>
      <Button label="Ver detalles" onClick={onViewDetails} />
      <Button variant="primary" label={prepareFoldersLabel(count)} loading={preparing} onClick={onPrepareAll} />
    </div>
  );
}

export interface DestinationAttentionCardProps {
  attention: PlanAttentionView;
  onReanalyze: () => void;
  onPrepare: () => void;
  onViewDetails: () => void;
  preparing: boolean;
  reanalyzing: boolean;
  result: DestinationSetupItemResultView | undefined;
}

export function DestinationAttentionCard({
  attention,
  onReanalyze,
  onPrepare,
  onViewDetails,
  preparing,
  reanalyzing,
  result,
}: DestinationAttentionCardProps) {
  if (result) {
    return (
      <StatusMessage
        severity={result.message.severity}
        title={`${result.categoryLabel} — ${result.message.title}`}
        detail={result.message.detail}
        action={
          <Button
            variant="primary"
            label={reanalyzing ? "Analizando de nuevo…" : "Analizar de nuevo"}
            loading={reanalyzing}
            onClick={onReanalyze}
          />
        }
      />
    );
  }
  if (attention.variant !== "missing_destination_folder") return null;
  return (
    <div className="ow-banner ow-attention-card" data-testid="destination-attention">
      <TriangleAlert size={18} aria-hidden="true" className="ow-attention-card__icon" />
      <div className="ow-stack" style={{ gap: "0.25rem", flex: 1, minWidth: "12rem" }}>
        <p className="ow-small ow-semibold">{attention.message.title}</p>
        <p className="ow-small ow-muted ow-pre-line">{attention.message.detail}</p>
      </div>
      <div className="ow-row" style={{ gap: "0.5rem" }}>
        <Button variant="primary" label="Preparar carpeta" loading={preparing} onClick={onPrepare} />
        <Button label="Ver archivos" onClick={onViewDetails} />
      </div>
    </div>
  );
}

export function PreparationPanel({
  open,
  onOpenChange,
  attentions,
  rootDisplayPath,
  onPrepareAll,
  preparing,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  attentions: readonly PlanAttentionView[];
  rootDisplayPath: string | null;
  onPrepareAll: () => void;
  preparing: boolean;
}) {
  const files = attentions.reduce((sum, a) => sum + (a.affectedFilenames?.length ?? 0), 0);
  return (
    <SidePanel
      open={open}
      onOpenChange={onOpenChange}
      title="Preparación necesaria"
      description={preparationDescription(attentions.length, files)}
      footer={
        <>
          <Button label="Cancelar" onClick={() => onOpenChange(false)} />
          <Button
            variant="primary"
            label={preparing ? "Creando…" : "Crear carpetas necesarias"}
            loading={preparing}
            onClick={onPrepareAll}
          />
        </>
      }
    >
      {attentions.map((attention) => {
        const names = attention.affectedFilenames ?? [];
        const shown = names.slice(0, PREPARATION_FILENAMES_SHOWN);
        const rest = names.length - shown.length;
        return (
          <div key={attention.destinationCategory} className="ow-panel-entry">
            <div className="ow-row">
              <span className="ow-small ow-medium">{attention.categoryLabel}</span>
              <span className="ow-spacer" />
              <span className="ow-small">{names.length}</span>
            </div>
            <Disclosure label="Ver archivos">
              <ul>
                {shown.map((name, index) => (
                  <li key={`${index}:${name}`}>{name}</li>
                ))}
              </ul>
              {rest > 0 ? <p className="ow-small ow-muted">{moreFilesLine(rest)}</p> : null}
              {rootDisplayPath ? (
                <div style={{ marginTop: "0.5rem" }}>
                  <p className="ow-small ow-medium ow-subtle">Se crearán dentro de</p>
                  <p className="ow-small ow-muted">{rootDisplayPath}</p>
                </div>
              ) : null}
            </Disclosure>
          </div>
        );
      })}
    </SidePanel>
  );
}
