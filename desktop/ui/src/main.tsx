import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { App } from "./app/App";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { createQueryClient } from "./api/queryClient";
import { startProgressListener } from "./progress/analysisProgressStore";
import { ensureStylesheetApplied } from "./platform/stylesheetFallback";
import "./index.css";

function startInterface(): void {
  startProgressListener();
  void ensureStylesheetApplied();
  const client = createQueryClient();
  const root = document.getElementById("root");
  if (!root) throw new Error("startInterface: element #root is missing");
  createRoot(root).render(
    <ErrorBoundary>
      <QueryClientProvider client={client}>
        <App />
      </QueryClientProvider>
    </ErrorBoundary>,
  );
}

startInterface();
