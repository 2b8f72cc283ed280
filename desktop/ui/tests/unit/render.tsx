import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { createQueryClient } from "../../src/api/queryClient";
import { HintProvider } from "../../src/components/common";

export function wrapperFor(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <HintProvider>{children}</HintProvider>
    </QueryClientProvider>
  );
}

export function renderWithClient(ui: ReactNode, client: QueryClient = createQueryClient()) {
  const result = render(ui, { wrapper: wrapperFor(client) });
  return { ...result, client };
}
