import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { Download, RefreshCw, Sparkles, X } from "lucide-react";
import { Button, Card, StatusMessage } from "../components/common";
import { bridgeUpdater, type DownloadEvent, type UpdateHandle, type UpdaterPlatform } from "../platform/updater";

export const UpdaterContext = createContext<UpdaterPlatform>(bridgeUpdater);

export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "installing" | "restart_required" | "error";

export interface UpdaterState {
  status: UpdateStatus;
  targetVersion: string | null;
  notes: string | null;
  progress: { downloadedBytes: number; totalBytes: number | null } | null;
  errorMessage: string | null;
  relaunchFailed: boolean;
}

const INITIAL: UpdaterState = {
  status: "idle",
  targetVersion: null,
  notes: null,
  progress: null,
  errorMessage: null,
  relaunchFailed: false,
};

export const UPDATE_FAILED_TEXT = "No se pudo completar la actualización. Inténtalo de nuevo más tarde.";
export const RELAUNCH_FAILED_TEXT = "No se pudo reiniciar automáticamente. Cierra y vuelve a abrir VORLEN manualmente.";

/** Applies one download event to the progress record. */
export function applyDownloadEvent(state: UpdaterState, event: DownloadEvent): UpdaterState {
  switch (event.event) {
    case "Started":
      return { ...state, progress: { downloadedBytes: 0, totalBytes: event.data.contentLength ?? null } };
    case "Progress":
      return {
        ...state,
        progress: state.progress
          ? { ...state.progress, downloadedBytes: state.progress.downloadedBytes + event.data.chunkLength }
          : { downloadedBytes: event.data.chunkLength, totalBytes: null },
      };
    case "Finished":
      return { ...state, status: "installing" };
  }
}

export function useUpdater() {
  const platform = useContext(UpdaterContext);
  const [state, setState] = useState<UpdaterState>(INITIAL);
  const handleRef = useRef<UpdateHandle | null>(null);
  const started = useRef(false);

  useEffect(() => {
    if (!started.current) {
      started.current = true;
      setState((s) => ({ ...s, status: "checking" }));
      platform.check().then(
        (handle) => {
          if (!handle) {
            setState((s) => ({ ...s, status: "idle" }));
            return;
          }
          handleRef.current = handle;
          setState((s) => ({ ...s, status: "available", targetVersion: handle.version, notes: handle.body ?? null }));
        },
        () => setState((s) => ({ ...s, status: "idle" })),
      );
    }
    return () => {
      const handle = handleRef.current;
      if (handle) void platform.close(handle).catch(() => undefined);
    };
  }, [platform]);

  const beginUpdate = useCallback(async () => {
    const handle = handleRef.current;
    if (!handle) return;
    setState((s) => ({ ...s, status: "downloading", progress: null }));
    try {
      await platform.downloadAndInstall(handle, (event) => setState((s) => applyDownloadEvent(s, event)));
      setState((s) => ({ ...s, status: "restart_required" }));
    } catch {
      setState((s) => ({ ...s, status: "error", errorMessage: UPDATE_FAILED_TEXT }));
    }
  }, [platform]);

  const relaunch = useCallback(async () => {
    try {
      await platform.restart();
    } catch {
      setState((s) => ({ ...s, relaunchFailed: true }));
    }
  }, [platform]);

  const dismiss = useCallback(() => {
    const handle = handleRef.current;
    handleRef.current = null;
    if (handle) void platform.close(handle).catch(() => undefined);
    setState(INITIAL);
  }, [platform]);

  return {
    ...state,
    beginUpdate,
    relaunch,
    dismiss,
    relaunchErrorMessage: state.relaunchFailed ? RELAUNCH_FAILED_TEXT : null,
  };
}

export function UpdateBanner() {
  const updater = useUpdater();
  if (updater.status === "idle" || updater.status === "checking") return null;
  const progress = updater.progress;
  const percent =
    progress && progress.totalBytes ? Math.min(100, (progress.downloadedBytes / progress.totalBytes) * 100) : null;
  return (
    <section aria-label="Actualización de VORLEN" className="ow-update">
      <Card>
        <div className="ow-update__column">
          {updater.status === "available" ? (
            <>
              <div className="ow-row">
                <Sparkles size={18} aria-hidden="true" />
                <h2 className="ow-medium" style={{ fontSize: "var(--ow-text-base)" }}>
                  Hay una nueva versión de VORLEN
                </h2>
                <span className="ow-spacer" />
                <button type="button" className="ow-icon-button ow-update__dismiss" aria-label="Descartar" onClick={updater.dismiss}>
                  <X size={16} aria-hidden="true" />
                </button>
              </div>
              <p className="ow-small ow-muted">{`Versión ${updater.targetVersion ?? ""}`}</p>
              {updater.notes ? <p className="ow-small ow-muted ow-pre-line">{updater.notes}</p> : null}
              <div>
                <Button
                  variant="primary"
                  icon={<Download size={16} aria-hidden="true" />}
                  label="Actualizar"
                  onClick={() => void updater.beginUpdate()}
                />
              </div>
            </>
          ) : null}
          {updater.status === "downloading" || updater.status === "installing" ? (
            <>
              <div className="ow-row" style={{ gap: "0.5rem" }}>
                <RefreshCw size={16} aria-hidden="true" className="ow-spin" />
                <span className="ow-small ow-medium">
                  {updater.status === "downloading" ? "Descargando la actualización…" : "Instalando la actualización…"}
                </span>
              </div>
              {percent !== null ? (
                <div className="ow-progress-track" data-testid="update-progress">
                  <div className="ow-progress-fill" style={{ width: `${percent}%` }} />
                </div>
              ) : null}
            </>
          ) : null}
          {updater.status === "restart_required" ? (
            <>
              <p className="ow-small">{`Versión ${updater.targetVersion ?? ""} instalada. Reinicia VORLEN para terminar de actualizar.`}</p>
              {updater.relaunchErrorMessage ? (
                <StatusMessage severity="attention" title={updater.relaunchErrorMessage} />
              ) : null}
              <div>
                <Button
                  variant="primary"
                  icon={<RefreshCw size={16} aria-hidden="true" />}
                  label="Reiniciar ahora"
                  onClick={() => void updater.relaunch()}
                />
              </div>
            </>
          ) : null}
          {updater.status === "error" ? (
            <>
              <StatusMessage severity="error" title={updater.errorMessage ?? UPDATE_FAILED_TEXT} />
              <div>
                <Button label="Cerrar" onClick={updater.dismiss} />
              </div>
            </>
          ) : null}
        </div>
      </Card>
    </section>
  );
}
