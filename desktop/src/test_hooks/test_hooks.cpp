#include "desktop/src/test_hooks/test_hooks.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

namespace ordwyn::desktop {

namespace {

using nlohmann::json;

// The main check: from inside the page, the policy holds and one real round
// trip reaches the agent through the bridge.
const char* const kProbe = R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.__vorlenInlineRan = true;';
    document.head.appendChild(s);
    const reply = await window.webkit.messageHandlers.vorlen.postMessage(
        {cmd: 'desktop_call', args: {command: 'managed_roots.list', params: {}}});
    const refused = await window.webkit.messageHandlers.vorlen.postMessage(
        {cmd: 'plugin:event|emit', args: {event: 'analysis-progress'}});
    const root = document.getElementById('root');
    // A file dropped on the window navigates to it; the shell must refuse.
    const before = location.href;
    location.assign('file:///etc/hostname');
    await new Promise((resolve) => setTimeout(resolve, 700));
    return JSON.stringify({
      stayed: location.href === before,
      stylesheetLoaded: [...document.querySelectorAll('link[rel=stylesheet]')].some((l) => l.sheet !== null && l.sheet.cssRules.length > 0),
      title: document.title, href: location.href,
      moduleScripts: document.querySelectorAll('script[type=module]').length,
      rootChildren: root ? root.childElementCount : -1,
      inlineScriptRan: window.__vorlenInlineRan === true,
      secureContext: window.isSecureContext,
      reply: reply, refused: refused});
  )JS";

// Events variant: over the scripted agent, an analysis call must bring
// "analysis-progress" to the page's bridge as two string arguments.
const char* const kEventsProbe = R"JS(
    const seen = [];
    const original = globalThis.__vorlenBridgeEmit;
    globalThis.__vorlenBridgeEmit = (name, payloadJson) => {
      seen.push({name, type: typeof payloadJson, payload: JSON.parse(payloadJson)});
      if (original) original(name, payloadJson);
    };
    const reply = await window.webkit.messageHandlers.vorlen.postMessage(
        {cmd: 'desktop_call', args: {command: 'analysis.run', params: {managedRootId: 'r'}}});
    await new Promise((resolve) => setTimeout(resolve, 300));
    return JSON.stringify({reply, events: seen.filter((e) => e.name === 'analysis-progress')});
  )JS";

// Restart variant: the first run asks the page's restart once (a marker
// file remembers it); the program started again reports as usual.
const char* const kRestartProbe = R"JS(
    await window.webkit.messageHandlers.vorlen.postMessage({cmd: 'plugin:process|restart', args: {}});
    return 'restart did not happen';
  )JS";

// Update variant: check against the test's feed and start the download
// without waiting for it (the feed stalls it); the test then closes the
// window while the download hangs.
const char* const kUpdateProbe = R"JS(
    const checked = JSON.parse(await window.webkit.messageHandlers.vorlen.postMessage(
        {cmd: 'plugin:updater|check', args: {}}));
    if (checked.ok && checked.value) {
      window.webkit.messageHandlers.vorlen.postMessage(
          {cmd: 'plugin:updater|download_and_install', args: {rid: checked.value.rid}});
    }
    return JSON.stringify({checked});
  )JS";

// The script this run asks for; a restart run writes its marker here.
std::string chosen_script() {
  // The window benchmark brings its own script (it drives the page to a
  // plan and reports where the rows' boxes are).
  if (const char* file = ::getenv("ORDWYN_DESKTOP_TEST_PROBE_SCRIPT")) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const char* script = ::getenv("ORDWYN_DESKTOP_TEST_PROBE_EVENTS") ? kEventsProbe : kProbe;
  if (::getenv("ORDWYN_DESKTOP_TEST_PROBE_UPDATE")) script = kUpdateProbe;
  if (const char* marker = ::getenv("ORDWYN_DESKTOP_TEST_RESTART_MARKER")) {
    if (!std::filesystem::exists(marker)) {
      std::ofstream(marker) << ::getpid() << "\n";
      script = kRestartProbe;
    }
  }
  return script;
}

struct ProbeState {
  const ProbedWindow* window;
  std::string file;
  std::string script;
};

// Writes the report once the page's script has answered.
void report_probe(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProbeState> state(static_cast<ProbeState*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  json report;
  if (value != nullptr) {
    char* text = jsc_value_to_string(value);
    report["page"] = json::parse(text != nullptr ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(value);
  } else {
    report["error"] = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
  }
  if (GtkWidget* window = state->window->probed_window()) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    report["window"] = {{"title", gtk_window_get_title(GTK_WINDOW(window))},
                        {"width", width},
                        {"height", height}};
  }
  if (auto pid = state->window->probed_agent_pid()) report["agentPid"] = *pid;
  std::ofstream(state->file) << report.dump() << "\n";
}

}  // namespace

void apply_test_agent(std::optional<SidecarLaunch>& launch) {
  const char* agent = ::getenv("ORDWYN_DESKTOP_TEST_AGENT");
  if (agent == nullptr) return;
  launch = resolve_launch(std::nullopt, std::string(agent));
  const char* args_text = ::getenv("ORDWYN_DESKTOP_TEST_AGENT_ARGS");
  json args = json::parse(args_text != nullptr ? args_text : "[]", nullptr, false);
  if (launch && args.is_array()) {
    for (const auto& a : args) {
      if (a.is_string()) launch->args.push_back(a.get<std::string>());
    }
  }
}

void apply_test_update_settings(UpdaterOptions& options) {
  if (const char* feed = ::getenv("ORDWYN_DESKTOP_TEST_UPDATE_FEED")) options.endpoint = feed;
  if (const char* key = ::getenv("ORDWYN_DESKTOP_TEST_UPDATE_PUBKEY")) options.pubkey = key;
  if (const char* dir = ::getenv("ORDWYN_DESKTOP_TEST_INSTALL_DIR")) options.install_dir = dir;
}

std::deque<std::optional<std::string>> test_picker_answers() {
  std::deque<std::optional<std::string>> answers;
  const char* text = ::getenv("ORDWYN_DESKTOP_TEST_PICKER_ANSWERS");
  if (text == nullptr) return answers;
  json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return answers;
  for (const auto& a : list) {
    answers.push_back(a.is_string() ? std::optional(a.get<std::string>()) : std::nullopt);
  }
  return answers;
}

std::optional<HardwareAcceleration> forced_test_acceleration() {
  const char* text = ::getenv("ORDWYN_DESKTOP_TEST_HARDWARE_ACCELERATION");
  return text != nullptr ? parse_forced_acceleration(text) : std::nullopt;
}

bool start_test_probe(const ProbedWindow& window) {
  const char* probe_file = ::getenv("ORDWYN_DESKTOP_TEST_PROBE");
  if (probe_file == nullptr) return false;
  auto* state = new ProbeState{&window, probe_file, chosen_script()};
  // Give the page's own script a moment to render before looking.
  g_timeout_add(
      1500,
      +[](gpointer data) -> gboolean {
        auto* st = static_cast<ProbeState*>(data);
        WebKitWebView* view = st->window->probed_view();
        if (view == nullptr) {
          delete st;
          return G_SOURCE_REMOVE;
        }
        webkit_web_view_call_async_javascript_function(view, st->script.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, &report_probe, st);
        return G_SOURCE_REMOVE;
      },
      state);
  return true;
}

}  // namespace ordwyn::desktop
