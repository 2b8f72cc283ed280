import { useCallback, useRef, useState, type ReactNode } from "react";
import { Folder, FolderKanban, History } from "lucide-react";
import { useQueryClient, type QueryKey } from "@tanstack/react-query";
import { queryKeys, useManagedRoots } from "../api/hooks";
import { classifyApplyOutcome, type UndoCallRecord } from "../api/outcomeMessages";
import type {
  BatchApplyAnswer,
  BatchApplyResultView,
  DestinationSetupAnswer,
  Envelope,
  UndoBatchAnswer,
} from "../api/types";
import { Hint, HintProvider, Logo, StepIndicator, type StepState } from "../components/common";
import { ManagedRootsScreen } from "../screens/ManagedRootsScreen";
import { PlanScreen } from "../screens/plan/PlanScreen";
import { ApplyResultsScreen } from "../screens/ApplyResultsScreen";
import { HistoryDetailScreen, HistoryScreen } from "../screens/HistoryScreens";
import { NoticesArea, type NoticeActions, type NoticeLists } from "./Notices";
import {
  dismissNotice,
  isApplySettled,
  isSetupSettled,
  isUndoBatchSettled,
  isUndoSettled,
  makeNotice,
  pushNotice,
} from "./notices";
import { UpdateBanner } from "./UpdateBanner";

export type View =
  | { name: "roots" }
  | { name: "plan"; managedRootId: string }
  | { name: "results"; result: BatchApplyResultView }
  | { name: "history" }
  | { name: "historyDetail"; batchId: string };

type SidebarTarget = "roots" | "history";

/**
 * What each sidebar screen reads from the agent. Choosing the screen that is
 * already shown asks for these again: it is the way to retry a screen whose
 * load failed, and it leaves the screen's own state (messages, a selection) alone.
 */
const SIDEBAR_SCREEN_QUERIES: Record<SidebarTarget, readonly QueryKey[]> = {
  roots: [queryKeys.managedRoots],
  history: [queryKeys.recentHistory, queryKeys.managedRoots],
};

export function stepStates(view: View["name"], applyPending: boolean): [StepState, StepState, StepState] | undefined {
  if (view === "plan") return ["done", applyPending ? "pending" : "current", "upcoming"];
  if (view === "results") return ["done", "done", "current"];
  return undefined;
}

export function App() {
  const [view, setViewState] = useState<View>({ name: "roots" });
  // Completion handlers read the view shown when the answer arrives.
  const viewRef = useRef<View>(view);
  const setView = useCallback((next: View) => {
    viewRef.current = next;
    setViewState(next);
  }, []);
  const [applyPending, setApplyPending] = useState(false);
  const [notices, setNotices] = useState<NoticeLists>({ apply: [], setup: [], undo: [], undoBatch: [] });
  const roots = useManagedRoots();
  const queryClient = useQueryClient();

  const onNavigate = useCallback(
    (name: SidebarTarget) => {
      if (viewRef.current.name !== name) {
        setView({ name });
        return;
      }
      // A load still running is not started over: a second click asks nothing more.
      for (const queryKey of SIDEBAR_SCREEN_QUERIES[name]) {
        void queryClient.invalidateQueries({ queryKey }, { cancelRefetch: false });
      }
    },
    [queryClient, setView],
  );

  const onApplyCompleted = useCallback(
    (managedRootId: string, envelope: Envelope<BatchApplyAnswer>) => {
      const current = viewRef.current;
      if (current.name === "plan" && current.managedRootId === managedRootId) {
        const classified = classifyApplyOutcome(envelope);
        if (classified.kind === "result") setView({ name: "results", result: classified.result });
        return;
      }
      setNotices((n) => ({ ...n, apply: pushNotice(n.apply, makeNotice(managedRootId, envelope), isApplySettled) }));
    },
    [setView],
  );

  const onDestinationSetupCompleted = useCallback(
    (managedRootId: string, envelope: Envelope<DestinationSetupAnswer>) => {
      const current = viewRef.current;
      if (current.name === "plan" && current.managedRootId === managedRootId) return;
      setNotices((n) => ({ ...n, setup: pushNotice(n.setup, makeNotice(managedRootId, envelope), isSetupSettled) }));
    },
    [],
  );

  const onUndoCompleted = useCallback((batchId: string, record: UndoCallRecord) => {
    const current = viewRef.current;
    if (current.name === "historyDetail" && current.batchId === batchId) return;
    setNotices((n) => ({ ...n, undo: pushNotice(n.undo, makeNotice(batchId, record), isUndoSettled) }));
  }, []);

  const onUndoBatchCompleted = useCallback((batchId: string, envelope: Envelope<UndoBatchAnswer>) => {
    const current = viewRef.current;
    if (current.name === "historyDetail" && current.batchId === batchId) return;
    setNotices((n) => ({
      ...n,
      undoBatch: pushNotice(n.undoBatch, makeNotice(batchId, envelope), isUndoBatchSettled),
    }));
  }, []);

  const remove = (kind: keyof NoticeLists, id: string) =>
    setNotices((n) => {
      switch (kind) {
        case "apply":
          return { ...n, apply: dismissNotice(n.apply, id) };
        case "setup":
          return { ...n, setup: dismissNotice(n.setup, id) };
        case "undo":
          return { ...n, undo: dismissNotice(n.undo, id) };
        case "undoBatch":
          return { ...n, undoBatch: dismissNotice(n.undoBatch, id) };
      }
    });

  const actions: NoticeActions = {
    dismiss: remove,
    openResult: (id, result) => {
      remove("apply", id);
      setView({ name: "results", result });
    },
    openHistory: (kind, id) => {
      remove(kind, id);
      setView({ name: "history" });
    },
    openFolder: (id, managedRootId) => {
      remove("setup", id);
      setView({ name: "plan", managedRootId });
    },
    openBatch: (kind, id, batchId) => {
      remove(kind, id);
      setView({ name: "historyDetail", batchId });
    },
  };

  const rootsEnvelope = roots.data;
  const headerRootId =
    view.name === "plan" ? view.managedRootId : view.name === "results" ? view.result.managedRootId : null;
  const headerRoot =
    headerRootId && rootsEnvelope?.outcome === "ok"
      ? rootsEnvelope.result?.roots?.find((root) => root.id === headerRootId)
      : undefined;
  const steps = stepStates(view.name, applyPending);

  return (
    <HintProvider>
      <div className="ow-app">
        <Sidebar active={view.name} onNavigate={onNavigate} />
        <main className="ow-main">
          <UpdateBanner />
          <NoticesArea lists={notices} actions={actions} />
          {headerRoot && steps ? (
            <div className="ow-folder-header" data-testid="folder-header">
              <Folder size={18} aria-hidden="true" className="ow-muted" style={{ flexShrink: 0 }} />
              <Hint content={headerRoot.displayPath}>
                <span className="ow-folder-header__path ow-truncate">{headerRoot.displayPath}</span>
              </Hint>
              <button
                type="button"
                className="ow-text-button"
                style={{ flexShrink: 0 }}
                onClick={() => setView({ name: "roots" })}
              >
                Cambiar carpeta
              </button>
              <span className="ow-spacer" />
              <StepIndicator states={steps} />
            </div>
          ) : null}
          {view.name === "roots" ? (
            <ManagedRootsScreen onAnalyze={(managedRootId) => setView({ name: "plan", managedRootId })} />
          ) : null}
          {view.name === "plan" ? (
            <PlanScreen
              key={view.managedRootId}
              managedRootId={view.managedRootId}
              onApplyCompleted={onApplyCompleted}
              onApplyPendingChange={setApplyPending}
              onDestinationSetupCompleted={onDestinationSetupCompleted}
              onChooseAnotherFolder={() => setView({ name: "roots" })}
              onViewHistory={() => setView({ name: "history" })}
            />
          ) : null}
          {view.name === "results" ? (
            <ApplyResultsScreen
              result={view.result}
              onViewHistory={() => setView({ name: "history" })}
              onDone={() => setView({ name: "roots" })}
              onReanalyze={
                view.result.managedRootId
                  ? () => setView({ name: "plan", managedRootId: view.result.managedRootId as string })
                  : undefined
              }
            />
          ) : null}
          {view.name === "history" ? (
            <HistoryScreen
              onOpenBatch={(batchId) => setView({ name: "historyDetail", batchId })}
              onChooseAnotherFolder={() => setView({ name: "roots" })}
            />
          ) : null}
          {view.name === "historyDetail" ? (
            <HistoryDetailScreen
              key={view.batchId}
              batchId={view.batchId}
              onBack={() => setView({ name: "history" })}
              onUndoCompleted={onUndoCompleted}
              onUndoBatchCompleted={onUndoBatchCompleted}
            />
          ) : null}
        </main>
      </div>
    </HintProvider>
  );
}

export function Sidebar({
  active,
  onNavigate,
}: {
  active: View["name"];
  onNavigate: (name: SidebarTarget) => void;
}) {
  const foldersActive = active === "roots" || active === "plan" || active === "results";
  const historyActive = active === "history" || active === "historyDetail";
  return (
    <nav aria-label="Navegación principal" className="ow-sidebar">
      <div className="ow-sidebar__brand">
        <Logo size={20} />
        <span>VORLEN</span>
      </div>
      <NavButton
        icon={<FolderKanban size={18} aria-hidden="true" />}
        label="Carpetas"
        active={foldersActive}
        onClick={() => onNavigate("roots")}
      />
      <NavButton
        icon={<History size={18} aria-hidden="true" />}
        label="Historial"
        active={historyActive}
        onClick={() => onNavigate("history")}
      />
    </nav>
  );
}

export function NavButton({
  icon,
  label,
  active,
  onClick,
}: {
  icon: ReactNode;
  label: string;
  active: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" className="ow-nav-button" aria-current={active ? "page" : undefined} onClick={onClick}>
      {icon}
      <span>{label}</span>
    </button>
  );
}
