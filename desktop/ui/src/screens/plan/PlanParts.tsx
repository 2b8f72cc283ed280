import { memo, useState, type HTMLAttributes, type ReactNode } from "react";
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
import { attentionLine, filesFoundLine, readyLine, selectedOfAvailableLine } from "./planModel";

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
