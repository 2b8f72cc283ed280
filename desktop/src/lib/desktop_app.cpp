#include "desktop/src/lib/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/config/app_config.h"
#include "desktop/src/lib/asset_server.h"
#include "desktop/src/lib/bridge_router.h"
#include "desktop/src/lib/embedded_assets.h"
#include "desktop/src/lib/gl_renderer_probe.h"
#include "desktop/src/lib/hardware_acceleration.h"
#include "desktop/src/lib/updater.h"
#include "desktop/src/lib/window_icons.h"
#include "desktop/src/sidecar/sidecar_host.h"
#include "desktop/src/test_hooks/test_hooks.h"

namespace ordwyn::desktop {

namespace {

using nlohmann::json;

#ifdef ORDWYN_DESKTOP_DEV_URL
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

void print_line(const std::string& line) {
  std::string text = line + "\n";
  ::fwrite(text.data(), 1, text.size(), stderr);
  ::fflush(stderr);
}

// Runs `fn` on the main loop (from any thread), always later: never inside
// the signal handler that asked for it.
void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// The application context: the embedded files with their policy. Built once
// on a thread with an 8 MiB stack.
struct AppContext {
  std::unique_ptr<AssetServer> assets;
};

struct ContextThreadArgs {
  AppContext* context;
  bool ok;
};

void* build_context(void* raw) {
  auto* args = static_cast<ContextThreadArgs*>(raw);
  try {
    args->context->assets =
        std::make_unique<AssetServer>(embedded_assets(), embedded_script_hash_sources());
    args->ok = args->context->assets->serve("/index.html").status == 200;
  } catch (...) {
    args->ok = false;
  }
  return nullptr;
}

// The web view's hardware-acceleration policy. WebKit composites every frame
// with GL by default; with a software renderer (llvmpipe and its kin, as on
// a machine without a GPU or in a virtual display) that compositing made a
// click on a plan row cost seconds of CPU, so it is turned off there. How:
// a probe asks EGL on this display (the GL stack WebKit would use) for a
// context and reads its GL_RENDERER; no context, a software rasteriser's
// name, or LIBGL_ALWAYS_SOFTWARE gives "never", a real renderer leaves
// WebKit's default (hardware_acceleration.h). Test builds may force it.
// The decision goes to standard error as one line, for support.
HardwareAcceleration choose_hardware_acceleration() {
  const char* libgl_always_software = ::getenv("LIBGL_ALWAYS_SOFTWARE");
  AccelerationDecision automatic = decide_hardware_acceleration(
      probe_gl_renderer(display_target(gdk_display_get_default())),
      libgl_always_software != nullptr ? std::optional<std::string_view>(libgl_always_software) : std::nullopt);
  std::optional<HardwareAcceleration> forced = forced_test_acceleration();
  print_line(acceleration_line(automatic, forced));
  return forced.value_or(automatic.policy);
}

class DesktopWindow : public BridgePlatform, public ProbedWindow {
 public:
  DesktopWindow(AppContext& context, HardwareAcceleration acceleration)
      : context_(context), acceleration_(acceleration) {}
  ~DesktopWindow() override = default;

  void build();
  void setup_hook();
  void finish_run();

  void pick_folder(std::function<void(std::optional<std::string>)> done) override;
  void restart(std::function<void(BridgeResult)> done) override;
  void deliver_event(const std::string& name, const std::string& payload_json) override;

  WebKitWebView* probed_view() const override { return view_; }
  GtkWidget* probed_window() const override { return window_; }
  std::optional<pid_t> probed_agent_pid() const override {
    return host_ ? host_->current_pid() : std::nullopt;
  }

  bool restart_requested() const { return restart_requested_; }
  const std::string& install_path() const { return install_path_; }

 private:
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void set_icons();

  AppContext& context_;
  HardwareAcceleration acceleration_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<SidecarHost> host_;
  std::unique_ptr<UpdaterService> updater_;
  std::unique_ptr<BridgeRouter> router_;
  std::string install_path_ = executable_path();
  bool restart_requested_ = false;
  std::deque<std::optional<std::string>> queued_picker_answers_;
  bool probe_started_ = false;
};

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string prefix = std::string(page_origin(kDevelopmentBuild)) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void DesktopWindow::serve_scheme(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<DesktopWindow*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = self->context_.assets->serve(path != nullptr && *path ? path : "/");
  gsize size = answer.body.size();
  gpointer bytes = g_memdup2(answer.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy->c_str());
  }
  // The header set replaces the response's own type; without it here, with
  // nosniff, WebKit applies no rule of the stylesheet.
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean DesktopWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<DesktopWindow*>(self_ptr);
  if (!self->router_) {
    webkit_script_message_reply_return_error_message(reply, "the application is still starting");
    return TRUE;
  }
  // Only the app's own page may call in; navigation elsewhere is blocked,
  // and this check keeps it so should a foreign page ever load.
  if (!is_app_uri(webkit_web_view_get_uri(self->view_))) {
    webkit_script_message_reply_return_error_message(reply, "caller is not the app page");
    return TRUE;
  }
  char* text = jsc_value_to_json(message, 0);
  json parsed = json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "bridge message must be {cmd, args}");
    return TRUE;
  }
  std::string cmd = parsed["cmd"].get<std::string>();
  json args = parsed.contains("args") ? parsed["args"] : json::object();
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  self->router_->invoke(cmd, args, [js, reply](const std::string& answer) {
    on_main([js, reply, answer] {
      JSCValue* value = jsc_value_new_string(js, answer.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A dropped file or a link must never take the view away from the app.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
      print_line(std::string("blocked navigation to ") + (uri != nullptr ? uri : "(none)"));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void DesktopWindow::build() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &DesktopWindow::serve_scheme,
                                         this, nullptr);
  // Module scripts and crypto.randomUUID need a secure, CORS-enabled origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vorlen", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vorlen",
                   G_CALLBACK(&DesktopWindow::on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef ORDWYN_DESKTOP_TEST_HOOKS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (acceleration_ == HardwareAcceleration::kNever) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (acceleration_ == HardwareAcceleration::kAlways) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopWindow::on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kMainWindow.title).c_str());
  gtk_window_set_role(GTK_WINDOW(window_), std::string(kMainWindow.label).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kMainWindow.width, kMainWindow.height);
  GdkGeometry hints{};
  hints.min_width = kMainWindow.min_width;
  hints.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), kMainWindow.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), kMainWindow.decorations);
  set_icons();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<DesktopWindow*>(self);
                     // Nothing is installed once the window is gone.
                     if (window->updater_) window->updater_->cancel();
                     window->window_ = nullptr;
                     window->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  webkit_web_view_load_uri(view_, start_url(kDevelopmentBuild).c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void DesktopWindow::set_icons() {
  GList* icons = nullptr;
  for (std::string_view png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                           nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (icons == nullptr) {
    print_line("the window icons could not be decoded");
    return;
  }
  // The default list also gives the folder picker and other dialogs the icon.
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
}

void DesktopWindow::setup_hook() {
  std::optional<std::string> override_root;
  if (const char* value = ::getenv("ORDWYN_DESKTOP_APP_DATA_ROOT")) {
    if (g_utf8_validate(value, -1, nullptr)) override_root = value;
  }
  std::optional<std::string> resource_dir;
  if (!install_path_.empty()) resource_dir = std::filesystem::path(install_path_).parent_path().string();
  std::optional<std::string> development_agent;
#ifdef ORDWYN_DESKTOP_DEV_AGENT
  development_agent = ORDWYN_DESKTOP_DEV_AGENT;
#endif
  std::optional<SidecarLaunch> launch = resolve_launch(resource_dir, development_agent);
  // Test builds: the smoke test's event check runs the window over the
  // scripted agent.
  apply_test_agent(launch);
  if (!launch) {
    print_line("fatal: the agent program vorlen-sidecar is neither beside the desktop program nor "
               "in the build tree");
    ::exit(1);
  }
  host_ = std::make_unique<SidecarHost>(
      *launch, override_root,
      [this](const AnalysisProgressPayload& payload) {
        if (router_) router_->emit("analysis-progress", serialize_analysis_progress(payload));
      });
  UpdaterOptions update = UpdaterOptions::for_build(install_path_);
  // Test builds: the smoke test's update check runs against a local feed and
  // a scratch install folder.
  apply_test_update_settings(update);
  updater_ = make_updater(std::move(update));
  router_ = std::make_unique<BridgeRouter>(*host_, *this, updater_.get());
  if (auto error = host_->spawn()) print_line("initial sidecar spawn failed: " + error->debug_form());

  // Test builds: tests queue the folder picker's answers instead of a person.
  queued_picker_answers_ = test_picker_answers();
}

void DesktopWindow::finish_run() {
  // The exit event: update transfers stop (a stalled download would hold
  // the exit for a minute), the agent is killed and waited for, pending
  // calls are answered; then calls still on worker threads finish.
  // The host goes before the router: its reader threads may still relay
  // progress through the router until they are joined.
  if (updater_) updater_->cancel();
  if (host_) host_->shutdown();
  if (router_) router_->wait_idle();
  host_.reset();
  router_.reset();
  updater_.reset();
}

void DesktopWindow::pick_folder(std::function<void(std::optional<std::string>)> done) {
  if (!queued_picker_answers_.empty()) {
    auto answer = queued_picker_answers_.front();
    queued_picker_answers_.pop_front();
    done(answer);
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Selecciona una carpeta", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      "_Seleccionar", "_Cancelar");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  auto* boxed = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     (*cb)(path);
                     delete cb;
                     g_object_unref(dialog);
                   }),
                   boxed);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DesktopWindow::restart(std::function<void(BridgeResult)> done) {
  // The program is started again from the path it was started from, once
  // the normal exit (agent shutdown) has run.
  if (install_path_.empty() || ::access(install_path_.c_str(), X_OK) != 0) {
    done(BridgeResult::failure("cannot restart: the program file is not executable"));
    return;
  }
  on_main([this] {
    restart_requested_ = true;
    if (window_ != nullptr) gtk_widget_destroy(window_);
  });
}

void DesktopWindow::deliver_event(const std::string& name, const std::string& payload_json) {
  on_main([this, name, payload_json] {
    if (view_ == nullptr) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payloadJson", g_variant_new_string(payload_json.c_str()));
    auto* event_name = new std::string(name);
    webkit_web_view_call_async_javascript_function(
        view_,
        "if (typeof globalThis.__vorlenBridgeEmit === 'function') "
        "globalThis.__vorlenBridgeEmit(name, payloadJson);",
        -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> event(static_cast<std::string*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            print_line("failed to emit " + *event + ": " + error->message);
            g_error_free(error);
          }
        },
        event_name);
  });
}

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<DesktopWindow*>(self_ptr);
  // Test builds: the smoke test looks at the first page that loads.
  if (event == WEBKIT_LOAD_FINISHED && !self->probe_started_) self->probe_started_ = start_test_probe(*self);
}

gboolean on_terminate(gpointer) {
  // SIGTERM/SIGINT end the loop; the normal exit (agent shutdown) follows.
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_application(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);

  AppContext context;
  ContextThreadArgs args{&context, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &build_context, &args) != 0) {
    print_line("fatal: cannot create the application context thread");
    ::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!args.ok) {
    print_line("the application context failed during creation");
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    print_line("running the application failed: no display could be opened");
    return 1;
  }
  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());

  DesktopWindow window(context, choose_hardware_acceleration());
  window.build();
  // The set-up hook runs once the loop is ready, after the window exists.
  g_idle_add(+[](gpointer w) -> gboolean {
    static_cast<DesktopWindow*>(w)->setup_hook();
    return G_SOURCE_REMOVE;
  }, &window);
  std::string install_path = window.install_path();
  g_unix_signal_add(SIGTERM, &on_terminate, nullptr);
  g_unix_signal_add(SIGINT, &on_terminate, nullptr);
  gtk_main();
  window.finish_run();

  if (window.restart_requested()) {
    char* const restart_argv[] = {const_cast<char*>(install_path.c_str()), nullptr};
    ::execv(install_path.c_str(), restart_argv);
    print_line(std::string("restart failed: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace ordwyn::desktop
