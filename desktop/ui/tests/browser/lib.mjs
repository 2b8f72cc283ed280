// Small runner for the browser tests: Debian's Chromium through playwright-core
// (never a downloaded browser), one fresh profile per run, every step bounded.
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const SHOTS_DIR = path.join(UI_DIR, "test-results");

export async function launchBrowser() {
  const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vorlen-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport: { width: 960, height: 600 },
    locale: "es-ES",
    timeout: 30_000,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  context.setDefaultTimeout(15_000);
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens a page that records console errors and CSP violations. */
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url);
  return { page, problems };
}

export async function shot(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  const file = path.join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export function assert(condition, message) {
  if (!condition) throw new Error(`assertion failed: ${message}`);
}

/** Runs named steps in order; a failed step fails the ones after it too. */
export async function runSuite(title, steps, { perStepMs = 60_000, onFailure } = {}) {
  let passed = 0;
  let failed = 0;
  let broken = null;
  for (const [name, fn] of steps) {
    if (broken) {
      console.log(`  SKIP ${name} (after failure of "${broken}")`);
      failed += 1;
      continue;
    }
    const started = Date.now();
    try {
      await Promise.race([
        fn(),
        new Promise((_, reject) => setTimeout(() => reject(new Error(`step timed out after ${perStepMs} ms`)), perStepMs)),
      ]);
      passed += 1;
      console.log(`  ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      broken = name;
      console.log(`  FAIL ${name}: ${error?.stack ?? error}`);
      if (onFailure) await onFailure(name).catch(() => undefined);
    }
  }
  console.log(`${title}: ${passed} passed, ${failed} failed`);
  return { passed, failed };
}
