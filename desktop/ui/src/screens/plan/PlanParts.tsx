import { memo, useId, useState, type HTMLAttributes, type ReactNode } from "react";
import * as Collapsible from "@radix-ui/react-collapsible";
import {
  ChevronDown,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  CircleHelp,
  CircleMinus,
  FolderX,
  Info,
  Shield,
  ShieldAlert,
  type LucideIcon,
} from "lucide-react";
import type { PlanItemView, PlanStatus } from "../../api/types";
import { Button, Hint, SelectCheckbox } from "../../components/common";
import { RowList } from "../../components/RowList";
import {
  READY_INLINE_ITEMS,
  attentionLine,
  filesFoundLine,
  organizeLabel,
  readyLine,
  selectAllState,
  selectedCountLine,
  selectedOfAvailableLine,
  type PlanGroups,
} from "./planModel";

export type Tone = "ready" | "review" | "conflict" | "problem" | "protected" | "muted";

const statusPresentation: Record<PlanStatus, { icon: LucideIcon; tone: Tone }> = {
  ready: { icon: CircleCheck, tone: "ready" },
  review_required: { icon: CircleAlert, tone: "review" },
  conflict: { icon: FolderX, tone: "conflict" },
  invalid: { icon: CircleHelp, tone: "conflict" },
  protected: { icon: Shield, tone: "protected" },
  blocked: { icon: ShieldAlert, tone: "protected" },
  skipped: { icon: CircleMinus, tone: "muted" },
  no_action: { icon: Info, tone: "muted" },
};

export function statusTone(status: PlanStatus): Tone {
  return statusPresentation[status]?.tone ?? "muted";
}

const sectionIcons: Record<Exclude<Tone, "conflict">, LucideIcon> = {
  ready: CircleCheck,
  review: CircleAlert,
  problem: ShieldAlert,
  protected: FolderX,
  muted: Info,
};

export function StatusBadge({ status, label }: { status: PlanStatus; label: string }) {
  const presentation = statusPresentation[status] ?? statusPresentation.no_action;
  const Icon = presentation.icon;
  return (
    <span className={`ow-status-badge ow-tone-${presentation.tone}`} data-status={status}>
      <Icon size={14} aria-hidden="true" />
      <span>{label}</span>
    </span>
  );
}

export function PlanSummaryCard({
  filesTotal,
  ready,
  attentionTotal,
  selectedCount,
  selectableCount,
}: {
  filesTotal: number;
  ready: number;
  attentionTotal: number;
  selectedCount: number;
  selectableCount: number;
}) {
  return (
    <div className="ow-summary-card" data-testid="plan-summary">
      <p className="ow-summary-card__total">{filesFoundLine(filesTotal)}</p>
      <div className="ow-summary-card__counts">
        <span className="ow-ready-text">{readyLine(ready)}</span>
        {attentionTotal > 0 ? <span className="ow-review-text">{attentionLine(attentionTotal)}</span> : null}
      </div>
      {selectableCount > 0 ? (
        <p className="ow-small ow-muted">{selectedOfAvailableLine(selectedCount, selectableCount)}</p>
      ) : null}
    </div>
  );
}

export function PlanSection({
  label,
  count,
  description,
  tone,
  children,
}: {
  label: string;
  count: number;
  description?: string;
  tone: Exclude<Tone, "conflict">;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  if (count === 0) return null;
  const Icon = sectionIcons[tone];
  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} className="ow-section">
      <Collapsible.Trigger className="ow-section__header">
        <ChevronRight
          size={16}
          aria-hidden="true"
          className={`ow-section__chevron${open ? " ow-section__chevron--open" : ""}`}
        />
        <Icon size={16} aria-hidden="true" className={`ow-tone-${tone}`} />
        <span className={`ow-section__label ow-truncate ow-tone-${tone}`}>{label}</span>
        <span className="ow-spacer" />
        <span className="ow-count">{count}</span>
      </Collapsible.Trigger>
      {description ? <p className="ow-section__description">{description}</p> : null}
      <Collapsible.Content>{children}</Collapsible.Content>
    </Collapsible.Root>
  );
}

export interface FileRowLayoutProps extends HTMLAttributes<HTMLDivElement> {
  leading: ReactNode;
  primary: ReactNode;
  secondary?: ReactNode;
  trailing?: ReactNode;
  /** Shown under the row across its whole width (an opened disclosure). */
  details?: ReactNode;
}

/** One file row; the list around it (`RowList`) provides the list item. */
export function FileRowLayout({ leading, primary, secondary, trailing, details, ...rest }: FileRowLayoutProps) {
  return (
    <div className="ow-file-row" {...rest}>
      {leading}
      <div className="ow-file-row__primary ow-truncate">{primary}</div>
      {secondary}
      <div className="ow-file-row__trailing">{trailing}</div>
      {details}
    </div>
  );
}

export interface PlanRowProps {
  item: PlanItemView;
  isSelected: boolean;
  disableCheckbox: boolean;
  onToggle: (actionId: string) => void;
  onApprove: (actionId: string) => void;
  onSkip: (actionId: string) => void;
  approvePending: boolean;
  skipPending: boolean;
}

export const PlanRow = memo(function PlanRow({
  item,
  isSelected,
  disableCheckbox,
  onToggle,
  onApprove,
  onSkip,
  approvePending,
  skipPending,
}: PlanRowProps) {
  const hasDestination = Boolean(item.destinationDisplayPath);
  const [open, setOpen] = useState(false);
  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} asChild>
      <FileRowLayout
        leading={
          item.selectable && !disableCheckbox ? (
            <SelectCheckbox
              checked={isSelected}
              onCheckedChange={() => onToggle(item.actionId)}
              label={`Seleccionar ${item.filename}`}
            />
          ) : (
            <span className="ow-file-row__spacer" />
          )
        }
        primary={
          <Hint content={item.filename}>
            <span>{item.filename}</span>
          </Hint>
        }
        trailing={
          <>
            <Hint content={item.detail}>
              <span tabIndex={0}>
                <StatusBadge status={item.status} label={item.title} />
              </span>
            </Hint>
            {item.needsReviewAction ? (
              <>
                <Button label="Aprobar" disabled={approvePending} onClick={() => onApprove(item.actionId)} />
                <Button label="Omitir" disabled={skipPending} onClick={() => onSkip(item.actionId)} />
              </>
            ) : null}
            <Collapsible.Trigger className="ow-text-button ow-disclosure__trigger">
              <span>{hasDestination ? "Ver destino" : "Ver ubicación"}</span>
              <ChevronDown size={14} aria-hidden="true" className={`ow-chevron${open ? " ow-chevron--open" : ""}`} />
            </Collapsible.Trigger>
          </>
        }
        details={
          <Collapsible.Content className="ow-file-row__details">
            <p className="ow-xs ow-medium ow-subtle">Ahora</p>
            <p className="ow-small ow-muted">{item.sourceDisplayPath}</p>
            {hasDestination ? (
              <>
                <p className="ow-xs ow-medium ow-subtle">Se moverá a</p>
                <p className="ow-small ow-muted">{item.destinationDisplayPath}</p>
              </>
            ) : null}
          </Collapsible.Content>
        }
      />
    </Collapsible.Root>
  );
});

const actionIdOf = (item: PlanItemView) => item.actionId;

export interface PlanFileSectionsProps {
  reviewItems: readonly PlanItemView[];
  groups: PlanGroups;
  readyItems: readonly PlanItemView[];
  readyIds: readonly string[];
  /** Files in the sections that need the user: review, blocked, conflicts, invalid. */
  attentionCount: number;
  /** Missing-folder attentions shown above the list. */
  attentionsShown: number;
  stale: boolean;
  selected: readonly string[];
  selectedSet: ReadonlySet<string>;
  onSelectAllReady: (checked: boolean) => void;
  onToggle: (actionId: string) => void;
  onApprove: (actionId: string) => void;
  onSkip: (actionId: string) => void;
  approvePending: boolean;
  skipPending: boolean;
}

/** The analysed files, one section per kind of answer, ready files with their selection. */
export function PlanFileSections({
  reviewItems,
  groups,
  readyItems,
  readyIds,
  attentionCount,
  attentionsShown,
  stale,
  selected,
  selectedSet,
  onSelectAllReady,
  onToggle,
  onApprove,
  onSkip,
  approvePending,
  skipPending,
}: PlanFileSectionsProps) {
  const selectAllId = useId();
  // Rows are memoised: a toggle redraws only the rows whose selection changed,
  // and only rows near the view exist at all.
  const renderRow = (item: PlanItemView) => (
    <PlanRow
      item={item}
      isSelected={selectedSet.has(item.actionId)}
      disableCheckbox={stale}
      onToggle={onToggle}
      onApprove={onApprove}
      onSkip={onSkip}
      approvePending={approvePending}
      skipPending={skipPending}
    />
  );
  const rows = (list: readonly PlanItemView[]) => <RowList items={list} itemKey={actionIdOf} renderItem={renderRow} />;

  return (
    <div aria-label="Archivos analizados" role="region">
      {attentionCount > 0 ? (
        <>
          <div className="ow-attention-heading">
            <h2 className="ow-semibold">Necesitan tu atención</h2>
            <span className="ow-count">{attentionCount}</span>
          </div>
          <PlanSection
            label="Revisión necesaria"
            count={reviewItems.length}
            tone="review"
            description="VORLEN necesita que revises estos archivos."
          >
            {rows(reviewItems)}
          </PlanSection>
          <PlanSection label="No se pueden organizar todavía" count={groups.blocked.length} tone="problem">
            {rows(groups.blocked)}
          </PlanSection>
          <PlanSection label="Conflictos" count={groups.conflict.length} tone="problem">
            {rows(groups.conflict)}
          </PlanSection>
          <PlanSection label="No válidos" count={groups.invalid.length} tone="problem">
            {rows(groups.invalid)}
          </PlanSection>
        </>
      ) : null}
      <PlanSection
        label="Protegidos por VORLEN"
        count={groups.protected.length}
        tone="protected"
        description="VORLEN protege automáticamente estos archivos y no los modifica."
      >
        {rows(groups.protected)}
      </PlanSection>
      {readyItems.length > 0 ? (
        <div className="ow-ready-block">
          {!stale ? (
            <div className={`ow-select-all${selected.length === 0 ? " ow-select-all--highlight" : ""}`}>
              <SelectCheckbox
                id={selectAllId}
                checked={selectAllState(selected, readyIds)}
                onCheckedChange={onSelectAllReady}
                label="Seleccionar todos los listos"
              />
              <label htmlFor={selectAllId} className="ow-select-all__label">
                Seleccionar todos los listos
              </label>
            </div>
          ) : null}
          {readyItems.length > READY_INLINE_ITEMS ? (
            <PlanSection label="Ver archivos listos" count={readyItems.length} tone="ready">
              {rows(readyItems)}
            </PlanSection>
          ) : (
            rows(readyItems)
          )}
        </div>
      ) : null}
      {readyItems.length === 0 && attentionsShown === 0 && reviewItems.length > 0 ? (
        <p className="ow-small ow-muted" style={{ marginTop: "0.75rem" }}>
          Revisa cada archivo para continuar: aprueba o omite antes de organizar.
        </p>
      ) : null}
      <PlanSection
        label="No requieren cambios"
        count={groups.noAction.length}
        tone="muted"
        description="Ya están en el lugar correcto, no se encontró un destino para ellos, o decidiste omitirlos. Pasa el cursor sobre cada uno para ver el motivo exacto."
      >
        {rows(groups.noAction)}
      </PlanSection>
    </div>
  );
}

/** The bar at the foot of the plan: how many files the batch moves, and the button that starts it. */
export function PlanActionBar({
  count,
  pending,
  disabled,
  onOrganise,
}: {
  count: number;
  pending: boolean;
  disabled: boolean;
  onOrganise: () => void;
}) {
  return (
    <div className="ow-action-bar" data-testid="plan-action-bar">
      <span>{selectedCountLine(count)}</span>
      <Button
        variant="primary"
        label={pending ? "Organizando…" : organizeLabel(count)}
        loading={pending}
        disabled={disabled}
        onClick={onOrganise}
      />
    </div>
  );
}
