import { useState, type ButtonHTMLAttributes, type ReactElement, type ReactNode, type Ref } from "react";
import * as Tooltip from "@radix-ui/react-tooltip";
import * as Collapsible from "@radix-ui/react-collapsible";
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as Dialog from "@radix-ui/react-dialog";
import * as Checkbox from "@radix-ui/react-checkbox";
import {
  Check,
  ChevronDown,
  CircleX,
  Info,
  LoaderCircle,
  Minus,
  TriangleAlert,
  X,
  type LucideIcon,
} from "lucide-react";
import type { Severity } from "../api/types";

function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

const severityIcon: Record<Severity, LucideIcon> = { info: Info, attention: TriangleAlert, error: CircleX };
const severityWord: Record<Severity, string> = { info: "Información", attention: "Atención", error: "Error" };

export interface StatusMessageProps {
  severity: Severity;
  title: string;
  detail?: string | null;
  action?: ReactNode;
  /** Given when the page moves focus to the message (it then takes focus from script only). */
  ref?: Ref<HTMLDivElement>;
}

export function StatusMessage({ severity, title, detail, action, ref }: StatusMessageProps) {
  const Icon = severityIcon[severity] ?? Info;
  return (
    <div
      role="status"
      className={cx("ow-status", `ow-status--${severity}`)}
      ref={ref}
      tabIndex={ref ? -1 : undefined}
    >
      <Icon className="ow-status__icon" size={16} aria-hidden="true" />
      <div className="ow-status__body">
        <p className="ow-status__title">
          <span className="ow-sr-only">{`${severityWord[severity] ?? severityWord.info}: `}</span>
          {title}
        </p>
        {detail ? <p className="ow-status__detail">{detail}</p> : null}
        {action ? <div className="ow-status__action">{action}</div> : null}
      </div>
    </div>
  );
}

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  variant?: "primary" | "secondary" | "danger";
  icon?: ReactNode;
  loading?: boolean;
  label: ReactNode;
}

export function Button({ variant = "secondary", icon, loading = false, disabled, label, className, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={cx("ow-button", `ow-button--${variant}`, className)}
      disabled={Boolean(disabled) || loading}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading ? <Spinner size={16} /> : icon}
      <span>{label}</span>
    </button>
  );
}

export function Spinner({ size = 16, className }: { size?: number; className?: string }) {
  return <LoaderCircle className={cx("ow-spin", className)} size={size} aria-hidden="true" />;
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  label: string;
  icon: ReactNode;
}

export function IconButton({ label, icon, className, ...rest }: IconButtonProps) {
  return (
    <Hint content={label}>
      <button type="button" aria-label={label} className={cx("ow-icon-button", className)} {...rest}>
        {icon}
      </button>
    </Hint>
  );
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cx("ow-card", className)}>{children}</div>;
}

export function Hint({ content, children }: { content: ReactNode; children: ReactElement }) {
  return (
    <Tooltip.Root delayDuration={300}>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="ow-tooltip" sideOffset={4}>
          {content}
          <Tooltip.Arrow className="ow-tooltip__arrow" />
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function HintProvider({ children }: { children: ReactNode }) {
  return <Tooltip.Provider delayDuration={300}>{children}</Tooltip.Provider>;
}

export interface DisclosureProps {
  label: string;
  children: ReactNode;
  /** Given when the owner keeps the state, e.g. for a row that a long list may unmount and show again. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function Disclosure({ label, children, open: openProp, onOpenChange }: DisclosureProps) {
  const [openState, setOpenState] = useState(false);
  const open = openProp ?? openState;
  const setOpen = onOpenChange ?? setOpenState;
  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} className="ow-disclosure">
      <Collapsible.Trigger className="ow-text-button ow-disclosure__trigger">
        <span>{label}</span>
        <ChevronDown size={14} aria-hidden="true" className={cx("ow-chevron", open && "ow-chevron--open")} />
      </Collapsible.Trigger>
      <Collapsible.Content className="ow-disclosure__content">{children}</Collapsible.Content>
    </Collapsible.Root>
  );
}

export interface ConfirmDialogProps {
  trigger: ReactElement;
  title: string;
  description: string;
  cancelLabel: string;
  confirmLabel: string;
  confirmVariant?: "danger" | "primary";
  onConfirm: () => void;
}

export function ConfirmDialog({
  trigger,
  title,
  description,
  cancelLabel,
  confirmLabel,
  confirmVariant = "danger",
  onConfirm,
}: ConfirmDialogProps) {
  return (
    <AlertDialog.Root>
      <AlertDialog.Trigger asChild>{trigger}</AlertDialog.Trigger>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="ow-overlay" />
        <AlertDialog.Content className="ow-dialog">
          <AlertDialog.Title className="ow-dialog__title">{title}</AlertDialog.Title>
          <AlertDialog.Description className="ow-dialog__description">{description}</AlertDialog.Description>
          <div className="ow-dialog__buttons">
            <AlertDialog.Cancel className="ow-button ow-button--secondary">{cancelLabel}</AlertDialog.Cancel>
            <AlertDialog.Action className={cx("ow-button", `ow-button--confirm-${confirmVariant}`)} onClick={onConfirm}>
              {confirmLabel}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export function BusyLine({ label }: { label: string }) {
  return (
    <div role="status" className="ow-busy-line">
      <Spinner size={16} className="ow-busy-line__spinner" />
      <span>{label}</span>
    </div>
  );
}

export interface EmptyStateProps {
  icon: LucideIcon;
  title: string;
  detail?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon, title, detail, action }: EmptyStateProps) {
  return (
    <div className="ow-empty">
      <Icon size={32} aria-hidden="true" className="ow-empty__icon" />
      <p className="ow-empty__title">{title}</p>
      {detail ? <div className="ow-empty__detail">{detail}</div> : null}
      {action ? <div className="ow-empty__action">{action}</div> : null}
    </div>
  );
}

export interface SidePanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: string;
  children: ReactNode;
  footer?: ReactNode;
}

export function SidePanel({ open, onOpenChange, title, description, children, footer }: SidePanelProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="ow-overlay" />
        <Dialog.Content className="ow-side-panel">
          <div className="ow-side-panel__header">
            <div>
              <Dialog.Title className="ow-side-panel__title">{title}</Dialog.Title>
              <Dialog.Description className="ow-side-panel__description">{description}</Dialog.Description>
            </div>
            <Dialog.Close className="ow-icon-button" aria-label="Cerrar">
              <X size={16} aria-hidden="true" />
            </Dialog.Close>
          </div>
          <div className="ow-side-panel__body">{children}</div>
          {footer ? <div className="ow-side-panel__footer">{footer}</div> : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export interface SelectCheckboxProps {
  /** For a visible <label htmlFor>: the box is a button, which a label clicks. */
  id?: string;
  checked: boolean | "indeterminate";
  onCheckedChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function SelectCheckbox({ id, checked, onCheckedChange, label, disabled }: SelectCheckboxProps) {
  return (
    <Checkbox.Root
      id={id}
      className="ow-checkbox"
      checked={checked}
      onCheckedChange={(value) => onCheckedChange(value === true)}
      aria-label={label}
      disabled={disabled}
    >
      <Checkbox.Indicator className="ow-checkbox__indicator">
        {checked === "indeterminate" ? <Minus size={12} strokeWidth={3} /> : <Check size={12} strokeWidth={3} />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}

export type StepState = "done" | "pending" | "current" | "upcoming";

export function StepIndicator({ states }: { states: [StepState, StepState, StepState] }) {
  const labels = ["Carpeta", "Revisar", "Resultado"];
  return (
    <ol className="ow-steps" aria-hidden="true">
      {labels.map((label, index) => {
        const state = states[index];
        return (
          <li key={label} className={cx("ow-step", `ow-step--${state}`)} data-state={state}>
            {index > 0 ? <span className="ow-step__line" /> : null}
            <span className="ow-step__circle">
              {state === "done" ? <Check size={14} strokeWidth={3} /> : null}
              {state === "pending" ? <Spinner size={14} /> : null}
            </span>
            <span className="ow-step__label">{label}</span>
          </li>
        );
      })}
    </ol>
  );
}

export function Logo({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false" className="ow-logo">
      <rect width="32" height="32" rx="7" fill="#232558" />
      <path d="M8 9 L16 24 L24 9" fill="none" stroke="#3fbcac" strokeWidth="4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
