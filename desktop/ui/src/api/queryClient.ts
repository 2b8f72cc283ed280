import { QueryClient, type Query } from "@tanstack/react-query";

/**
 * Analysis and plan answers marked invalid by a destination setup stay on
 * screen until the user asks for a new analysis: they must not refetch when a
 * screen mounts again. Everything else refetches on mount.
 */
export function refetchOnMountUnlessInvalidated<T, E>(query: Query<T, E, T, readonly unknown[]>): boolean {
  return !query.state.isInvalidated;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        staleTime: 0,
      },
      mutations: {
        retry: false,
      },
    },
  });
}
