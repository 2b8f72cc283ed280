import { useEffect, useRef, type RefObject } from "react";

/**
 * Brings an outcome message into view and gives it focus when a new outcome
 * arrives, so a failure is never left below the fold (or above it) while the
 * controls that started the command disappear. `outcome` identifies the
 * outcome: each new value reveals the element once; null or undefined reveal
 * nothing. The element keeps its place in the page.
 */
export function useRevealOnArrival<T extends HTMLElement>(outcome: unknown): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (outcome === undefined || outcome === null) return;
    const element = ref.current;
    if (!element) return;
    // Centred, so the sticky lines at the top and bottom of the page cannot cover it.
    element.scrollIntoView({ block: "center" });
    // A confirmation dialog that just closed gives focus back to its trigger
    // in a task of its own; focusing after it keeps the message focused.
    const timer = setTimeout(() => element.focus({ preventScroll: true }), 0);
    return () => clearTimeout(timer);
  }, [outcome]);
  return ref;
}
