// The page's one stylesheet is linked from index.html. A web view that drops
// its rules (for example a response whose type is lost under "nosniff")
// would leave the whole interface unstyled; then the same file is applied
// as an inline style, which the page's policy allows for styles.

function whenLoaded(link: HTMLLinkElement): Promise<void> {
  if (link.sheet) return Promise.resolve();
  return new Promise((resolve) => {
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => resolve(), { once: true });
  });
}

function isEmpty(link: HTMLLinkElement): boolean {
  try {
    return !link.sheet || link.sheet.cssRules.length === 0;
  } catch {
    return false; // unreadable rules belong to a sheet that did load
  }
}

export async function ensureStylesheetApplied(doc: Document = document): Promise<number> {
  let applied = 0;
  for (const link of Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'))) {
    await whenLoaded(link);
    if (!isEmpty(link)) continue;
    try {
      const response = await fetch(link.href);
      if (!response.ok) continue;
      const css = await response.text();
      if (css.trim() === "") continue;
      const style = doc.createElement("style");
      style.textContent = css;
      doc.head.appendChild(style);
      applied += 1;
      console.warn(`stylesheet ${link.href} was not applied by the web view; applied inline`);
    } catch (error) {
      console.error("stylesheet fallback failed", error);
    }
  }
  return applied;
}
