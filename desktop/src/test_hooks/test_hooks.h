// The window smoke test's hooks into the desktop program
// (scripts/test-desktop.sh): the settings it passes in ORDWYN_DESKTOP_TEST_*
// environment variables, and the probe that checks the loaded page from
// inside and writes what it found to a file.
//
// Only test builds (ORDWYN_DESKTOP_TEST_HOOKS) compile test_hooks.cpp. Any
// other build gets the inline stand-ins at the end, which change nothing and
// read no environment variable, so the shipped program carries none of this.
#ifndef ORDWYN_DESKTOP_SRC_TEST_HOOKS_TEST_HOOKS_H_
#define ORDWYN_DESKTOP_SRC_TEST_HOOKS_TEST_HOOKS_H_

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>

#include "desktop/src/lib/hardware_acceleration.h"
#include "desktop/src/lib/updater.h"
#include "desktop/src/sidecar/sidecar_host.h"

namespace ordwyn::desktop {

// What the probe reads from the window, on the main thread, when it runs and
// when it reports. The view and the window are null once the window is gone.
class ProbedWindow {
 public:
  virtual ~ProbedWindow() = default;
  virtual WebKitWebView* probed_view() const = 0;
  virtual GtkWidget* probed_window() const = 0;
  virtual std::optional<pid_t> probed_agent_pid() const = 0;
};

#ifdef ORDWYN_DESKTOP_TEST_HOOKS

// ORDWYN_DESKTOP_TEST_AGENT names the agent program to start instead (the
// scripted stand-in); the strings of the JSON array in
// ORDWYN_DESKTOP_TEST_AGENT_ARGS are appended to its arguments. Without the
// first, `launch` is left as it is.
void apply_test_agent(std::optional<SidecarLaunch>& launch);

// ORDWYN_DESKTOP_TEST_UPDATE_FEED, ORDWYN_DESKTOP_TEST_UPDATE_PUBKEY and
// ORDWYN_DESKTOP_TEST_INSTALL_DIR replace the update endpoint, the signing
// key and the install folder, each only when set.
void apply_test_update_settings(UpdaterOptions& options);

// The folder picker's answers queued in ORDWYN_DESKTOP_TEST_PICKER_ANSWERS, a
// JSON array, in order: a string is the chosen folder, anything else a
// cancel. Empty when unset or not an array.
std::deque<std::optional<std::string>> test_picker_answers();

// ORDWYN_DESKTOP_TEST_HARDWARE_ACCELERATION set to "always" or "never"
// replaces the automatic hardware-acceleration choice (the window benchmark
// compares the two); unset or any other value leaves the automatic one.
std::optional<HardwareAcceleration> forced_test_acceleration();

// When ORDWYN_DESKTOP_TEST_PROBE names a report file: a moment after a page
// has loaded, runs a script in it and writes one JSON line there with the
// script's answer ("page", or "error"), the window's title and size
// ("window") and the agent's process id ("agentPid"). The script is the
// text of the file named by ORDWYN_DESKTOP_TEST_PROBE_SCRIPT (the body of an
// async function, as the built-in ones are), or the bridge and policy check,
// or the events check (ORDWYN_DESKTOP_TEST_PROBE_EVENTS), the update check
// (ORDWYN_DESKTOP_TEST_PROBE_UPDATE), or, when the file named by
// ORDWYN_DESKTOP_TEST_RESTART_MARKER does not exist yet, a restart request
// after this process's id is written to it. True when a probe was started;
// false, with nothing started, without ORDWYN_DESKTOP_TEST_PROBE. `window`
// must stay valid while the main loop runs.
bool start_test_probe(const ProbedWindow& window);

#else

inline void apply_test_agent(std::optional<SidecarLaunch>&) {}
inline void apply_test_update_settings(UpdaterOptions&) {}
inline std::deque<std::optional<std::string>> test_picker_answers() { return {}; }
inline std::optional<HardwareAcceleration> forced_test_acceleration() { return std::nullopt; }
inline bool start_test_probe(const ProbedWindow&) { return false; }

#endif  // ORDWYN_DESKTOP_TEST_HOOKS

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_SRC_TEST_HOOKS_TEST_HOOKS_H_
