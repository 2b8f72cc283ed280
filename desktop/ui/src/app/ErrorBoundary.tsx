import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button, StatusMessage } from "../components/common";

export interface ErrorBoundaryProps {
  children: ReactNode;
  /** What "Recargar" does; the page reload unless a test replaces it. */
  onReload?: () => void;
}

/**
 * The last guard of the page: a screen that throws while rendering (an answer
 * the interface does not know, a programming error) would otherwise leave
 * the window blank. Shows a short message with a reload button instead and
 * keeps the cause in the console for whoever investigates.
 */
export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("interface: a screen failed to render", error, info.componentStack ?? "");
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.onReload ?? (() => window.location.reload());
    return (
      <div className="ow-crash">
        <StatusMessage
          severity="error"
          title="Algo salió mal al mostrar esta pantalla."
          detail="Recarga la ventana para continuar."
          action={<Button variant="primary" label="Recargar" onClick={reload} />}
        />
      </div>
    );
  }
}
