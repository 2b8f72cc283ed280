import { afterEach, describe, expect, it, vi } from "vitest";
import { ensureStylesheetApplied } from "../../src/platform/stylesheetFallback";

afterEach(() => {
  vi.unstubAllGlobals();
  document.head.innerHTML = "";
});

function linkWithRules(count: number): HTMLLinkElement {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = "/assets/index-x.css";
  Object.defineProperty(link, "sheet", { value: { cssRules: { length: count } } });
  document.head.appendChild(link);
  return link;
}

describe("stylesheet fallback", () => {
  it("applies the linked file inline when the web view dropped its rules", async () => {
    linkWithRules(0);
    const fetchMock = vi.fn(async () => new Response(":root { --ow-primary: #237a70; }", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(ensureStylesheetApplied()).resolves.toBe(1);
    expect(document.head.querySelector("style")?.textContent).toBe(":root { --ow-primary: #237a70; }");
    warn.mockRestore();
  });

  it("does nothing when the stylesheet applied", async () => {
    linkWithRules(12);
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    await expect(ensureStylesheetApplied()).resolves.toBe(0);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(document.head.querySelector("style")).toBeNull();
  });
});
