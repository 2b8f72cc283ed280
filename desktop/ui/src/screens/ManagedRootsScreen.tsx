import { useState, type ReactNode } from "react";
import { CircleCheck, Eye, Folder, FolderPlus, Trash2 } from "lucide-react";
import { desktopApi } from "../api/desktopApi";
import { useAddManagedRoot, useManagedRoots, useRemoveManagedRoot } from "../api/hooks";
import { outcomeMessage } from "../api/outcomeMessages";
import type { Envelope, RemoveManagedRootResultView } from "../api/types";
import { Button, Card, EmptyState, IconButton, Logo, StatusMessage } from "../components/common";

export function ManagedRootsScreen({ onAnalyze }: { onAnalyze: (managedRootId: string) => void }) {
  const roots = useManagedRoots();
  const add = useAddManagedRoot();
  const remove = useRemoveManagedRoot();
  const [picking, setPicking] = useState(false);

  const addFolder = async () => {
    setPicking(true);
    let path: string | undefined;
    try {
      path = await desktopApi.pickFolder();
    } catch {
      path = undefined;
    } finally {
      setPicking(false);
    }
    if (path !== undefined) add.mutate(path);
  };

  const addBusy = picking || add.isPending;
  const addMessage = add.data && !add.isPending ? outcomeMessage(add.data, "managed_root") : undefined;
  const removeMessage = removeOutcomeMessage(remove.isPending ? undefined : remove.data);

  // A failed refresh keeps the last list as data; the screen still shows the failure alone.
  const failed = roots.isError;
  const envelope = failed ? undefined : roots.data;
  const loaded = envelope?.outcome === "ok";
  const list = loaded ? (envelope.result?.roots ?? []) : [];

  return (
    <section aria-labelledby="roots-heading" className="ow-stack">
      <div className="ow-row">
        <h1 id="roots-heading" className="ow-heading">
          Carpetas que VORLEN puede organizar
        </h1>
        <span className="ow-spacer" />
        {loaded && list.length > 0 ? (
          <Button
            variant="primary"
            icon={<FolderPlus size={16} aria-hidden="true" />}
            label="Agregar carpeta"
            disabled={addBusy}
            onClick={() => void addFolder()}
          />
        ) : null}
      </div>
      {addMessage ? <StatusMessage severity="error" title={addMessage.title} detail={addMessage.detail} /> : null}
      {removeMessage ? (
        <StatusMessage severity="error" title={removeMessage.title} detail={removeMessage.detail} />
      ) : null}
      {roots.isPending ? <p role="status" className="ow-small ow-muted">Cargando carpetas…</p> : null}
      {failed ? <StatusMessage severity="error" title="No pudimos cargar tus carpetas en este momento." /> : null}
      {loaded && list.length === 0 ? <WelcomeCard onAddFolder={() => void addFolder()} busy={addBusy} /> : null}
      {loaded && list.length > 0 ? (
        <ul aria-label="Carpetas administradas" className="ow-root-list">
          {list.map((root) => (
            <li key={root.id}>
              <Card className="ow-root-card">
                <Folder size={16} aria-hidden="true" className="ow-muted" />
                <span className="ow-small ow-medium ow-truncate">{root.displayPath}</span>
                {root.status === "unavailable" ? (
                  <span className="ow-badge-unavailable">No disponible en este momento</span>
                ) : null}
                <span className="ow-spacer" />
                <Button variant="primary" label="Analizar" onClick={() => onAnalyze(root.id)} />
                <IconButton
                  label="Dejar de organizar esta carpeta"
                  icon={<Trash2 size={16} aria-hidden="true" />}
                  disabled={remove.isPending}
                  onClick={() => remove.mutate(root.id)}
                />
              </Card>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

/**
 * The message of the last removal: an envelope failure, or an "ok" answer
 * whose result says the agent refused (shown with the agent's own message so
 * the refusal is never silent).
 */
function removeOutcomeMessage(
  envelope: Envelope<RemoveManagedRootResultView> | undefined,
): { title: string; detail: string } | undefined {
  if (!envelope) return undefined;
  if (envelope.outcome === "ok") {
    const view = envelope.result;
    if (view?.status === "rejected" && view.message) return { title: view.message.title, detail: view.message.detail };
    return undefined;
  }
  return outcomeMessage(envelope, "managed_root");
}

export function WelcomeCard({ onAddFolder, busy }: { onAddFolder: () => void; busy: boolean }) {
  return (
    <EmptyState
      icon={FolderPlus}
      title="Organiza tus archivos sin perder el control"
      detail={
        <div className="ow-welcome">
          <div className="ow-row" style={{ gap: "0.5rem", justifyContent: "center" }}>
            <Logo size={20} />
            <span className="ow-small ow-semibold">VORLEN</span>
          </div>
          <p className="ow-muted" style={{ fontSize: "var(--ow-text-base)" }}>
            Elige una carpeta. VORLEN analizará los archivos y te mostrará los cambios antes de organizar.
          </p>
          <div className="ow-welcome__steps">
            <WelcomeStep icon={<FolderPlus size={24} aria-hidden="true" />} label="Elige una carpeta" />
            <WelcomeStep icon={<Eye size={24} aria-hidden="true" />} label="Revisa los cambios" />
            <WelcomeStep icon={<CircleCheck size={24} aria-hidden="true" />} label="Organiza" />
          </div>
          <ul className="ow-welcome__list">
            <li>✓ Revisa antes de organizar</li>
            <li>✓ No reemplazamos archivos existentes</li>
            <li>✓ Puedes deshacer cambios</li>
          </ul>
        </div>
      }
      action={<Button variant="primary" label="Elegir carpeta" disabled={busy} onClick={onAddFolder} />}
    />
  );
}

export function WelcomeStep({ icon, label }: { icon: ReactNode; label: string }) {
  return (
    <div className="ow-welcome-step">
      {icon}
      <span>{label}</span>
    </div>
  );
}
