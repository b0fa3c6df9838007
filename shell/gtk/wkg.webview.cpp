// One web view per window, each with its own content manager: the bridge at
// document start, the message handler that tells the calling window by the
// view it came from, and the locks on navigation, new windows, drops, the
// context menu and permissions.
#include <cstdio>

#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

using WindowRef = std::shared_ptr<NativeWindow>;

// Signal data that keeps the window record alive as long as the GObject
// holds the handler, and frees it with the handler.
template <class Fn> void connect(gpointer instance, const char* signal, Fn fn, const WindowRef& w) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(fn), new WindowRef(w),
      [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
}

NativeWindow* live(gpointer data) {
  auto& ref = *static_cast<WindowRef*>(data);
  return ref && !ref->destroyed ? ref.get() : nullptr;
}

// Script `next` of an answer's pieces, then the rest, each once the page has
// run the one before it and posted as a later turn of the main loop: the page
// draws its frames between two pieces instead of taking a picture of many
// megabytes in one stretch, and what else waits here runs meanwhile. Each
// piece is freed once WebKit has it.
struct Delivery {
  std::shared_ptr<MainLoop> loop;
  std::weak_ptr<NativeWindow> target;
  std::shared_ptr<std::atomic<bool>> gone;
  std::shared_ptr<std::vector<std::string>> scripts;
  size_t next;
};

void deliver_in_turns(Delivery d) {
  auto loop = d.loop;
  loop->post([d = std::move(d)]() mutable {
    d.loop->require_main("a page answer");
    auto w = d.target.lock();
    if (!w || w->destroyed || d.gone->load())
      return;
    std::string script = std::move((*d.scripts)[d.next]);
    GAsyncReadyCallback ran = nullptr;
    Delivery* rest = nullptr;
    if (d.next + 1 < d.scripts->size()) {
      ++d.next;
      rest = new Delivery(std::move(d));
      // WebKit answers every run, a failed one or one of a page gone too. Its
      // value is left alone: nothing is made in a script context here.
      ran = [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Delivery> more(static_cast<Delivery*>(data));
        deliver_in_turns(std::move(*more));
      };
    }
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, ran, rest);
  });
}

// The value WebKit hands a message and its JavaScript context belong to this
// moment only: WebKit replaces that context on its own (later messages come
// in new ones, each with an engine instance of its own), and a value made in
// an old one afterwards damages the engine's heap. The message is read here
// and nothing of it is kept; its answer goes to the page as a script run in
// the document that sent it, or nowhere once that document has gone.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  NativeWindow* w = live(data);
  if (!w || !jsc_value_is_string(value))
    return; // no window to answer, or not our transport: it always sends text
  w->app->loop().require_main("a page message");
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  json id = PageMessage::id_of(text);
  if (!id.is_string())
    return; // the transport waits on nothing it could be answered by

  // The sink may run on any thread and is dropped wherever the last copy of
  // the reply goes: it holds nothing of GTK's or WebKit's, and the script is
  // made where the answer is, off the main thread.
  std::weak_ptr<NativeWindow> target = w->app->find(w->label);
  Reply answer = page_reply("message", [loop = w->app->shared_loop(), target, gone = w->page_gone,
                                        id = std::move(id)](bool ok, std::string&& v) {
    auto scripts = std::make_shared<std::vector<std::string>>(
        answer_delivery_scripts(id, ok, std::move(v)));
    deliver_in_turns({loop, target, gone, std::move(scripts), 0});
  });
  // The page's address decides, never anything the page sends.
  bool local = is_app_uri(webkit_web_view_get_uri(w->view));
  w->app->on_page_message(*w, text, local, std::move(answer));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // Every frame stays on our origin; links leave through app_open_url.
    if (is_app_uri(uri))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page draws its own menu; WebKit's (reload, inspect, ...) never shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The paste item of the page's menu reads the clipboard; nothing else is granted.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && is_app_uri(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet.
  if (event == WEBKIT_LOAD_COMMITTED)
    if (NativeWindow* w = live(data)) {
      w->events.clear();
      w->page_gone->store(true);
      w->page_gone = std::make_shared<std::atomic<bool>>(false);
    }
}

gboolean on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                         gpointer data) {
  NativeWindow* w = live(data);
  if (!w)
    return FALSE;
  // A page that keeps killing its process is not reloaded for ever.
  constexpr int kMaxReloads = 3;
  bool reload = ++w->reloads <= kMaxReloads;
  std::fprintf(stderr, "web content of window %s ended (%d)%s\n", w->label.c_str(),
               static_cast<int>(reason), reload ? "; reloading" : "");
  if (reload)
    webkit_web_view_reload(view);
  return FALSE;
}

bool from_outside(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) == nullptr; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!from_outside(ctx))
    return FALSE;
  gdk_drag_status(ctx, GdkDragAction(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!from_outside(ctx))
    return FALSE;
  gtk_drag_finish(ctx, FALSE, FALSE, time);
  return TRUE;
}

WebKitUserScript* top_frame_script(const std::string& source) {
  // Only documents of our origin get the bridge or the page globals.
  const std::string pattern = std::string(kGtkPageOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

} // namespace

void refuse_outside_drops(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

void apply_see_through(ShellApp& app, NativeWindow& w) {
  if (!w.see_through || !w.view || w.destroyed)
    return;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  WebKitSettings* wanted = composited ? app.web().see_through_settings : app.web().settings;
  if (webkit_web_view_get_settings(w.view) != wanted)
    webkit_web_view_set_settings(w.view, wanted);
  // Opaque, each repaint covers the last: no blending over old frames.
  GdkRGBA backdrop{0, 0, 0, composited ? 0.0 : 1.0};
  webkit_web_view_set_background_color(w.view, &backdrop);
}

Status attach_web_view(ShellApp& app, NativeWindow& w, const WindowConfig& cfg) {
  WindowRef ref = app.find(w.label);
  if (!ref || ref.get() != &w)
    return brenvo::err("window " + w.label + " is not registered");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    return brenvo::err("cannot register the page message handler");
  }
  connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
          on_message, ref);
  WebKitUserScript* bridge = top_frame_script(page_bridge_script(w.token));
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  if (!cfg.init_script.empty()) {
    WebKitUserScript* globals = top_frame_script(cfg.init_script);
    webkit_user_content_manager_add_script(content, globals);
    webkit_user_script_unref(globals);
  }

  w.see_through = cfg.see_through;
  const bool composited = w.see_through && gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web().context,
                                            "user-content-manager", content, "settings",
                                            composited ? app.web().see_through_settings
                                                       : app.web().settings,
                                            nullptr));
  g_object_unref(content); // the view holds it now
  w.view = view;
  w.content = content;
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (w.see_through)
    apply_see_through(app, w);
  connect(view, "decide-policy", on_decide_policy, ref);
  connect(view, "create", on_create, ref);
  connect(view, "context-menu", on_context_menu, ref);
  connect(view, "permission-request", on_permission, ref);
  connect(view, "load-changed", on_load_changed, ref);
  connect(view, "web-process-terminated", on_process_gone, ref);
  refuse_outside_drops(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, app_url(cfg.url).c_str());
  return {};
}

} // namespace shell::gtk
