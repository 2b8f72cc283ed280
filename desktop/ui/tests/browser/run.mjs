// Entry point of the browser tests. Without a harness, runs the screens, the
// long-plan outcomes, the select-all strip and the long history batch against a scripted shell; with HARNESS_BIN and
// SIDECAR_BIN, also runs the end-to-end suite against desktop-harness and the
// real agent.
import { runHistorySuite } from "./history.mjs";
import { runOutcomesSuite } from "./outcomes.mjs";
import { runScreensSuite } from "./screens.mjs";
import { runSelectAllSuite } from "./select_all.mjs";

const results = [];
results.push(await runScreensSuite());
results.push(await runOutcomesSuite());
results.push(await runSelectAllSuite());
results.push(await runHistorySuite());
if (process.env.HARNESS_BIN) {
  const { runHarnessSuite, runUpdateSuite } = await import("./harness.mjs");
  results.push(await runHarnessSuite());
  results.push(await runUpdateSuite());
}
const passed = results.reduce((n, r) => n + r.passed, 0);
const failed = results.reduce((n, r) => n + r.failed, 0);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
