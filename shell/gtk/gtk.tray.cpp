// The tray icon: an Ayatana AppIndicator with the program's menu. Where no
// StatusNotifier host runs, the library falls back to an XEmbed icon itself.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>

#include "platform/single_instance.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

constexpr const char* kItemId = "brenvo-item-id";
constexpr const char* kIconName = "brenvo-tray";

// What one menu item calls; shared so that a handler that replaces the menu
// (and so frees the item) still runs to its end.
struct ItemAction {
  ShellApp* app;
  std::string id;
  std::function<void(App&, const std::string&)> on_menu;
};
using ActionRef = std::shared_ptr<ItemAction>;

void on_activate(GtkMenuItem*, gpointer data) {
  ActionRef action = *static_cast<ActionRef*>(data);
  if (action->on_menu)
    action->on_menu(*action->app, action->id);
}

} // namespace

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  const size_t size = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), size);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<std::string> write_icon_png(const WindowIcon& icon, const std::string& folder,
                                   const std::string& name) {
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  if (!pixbuf)
    return brenvo::err("the application icon has no pixels");
  const std::string path = folder + "/" + name + ".png";
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string cause = error ? error->message : "unknown error";
    g_clear_error(&error);
    ::unlink(temp.c_str());
    return brenvo::err("cannot write " + temp + ": " + cause);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return brenvo::err("cannot write " + path);
  }
  return path;
}

namespace {
void drop_menu(GtkWidget* menu) {
  if (!menu)
    return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}
} // namespace

void Tray::clear() {
  if (indicator_)
    g_object_unref(indicator_);
  indicator_ = nullptr;
  drop_menu(menu_);
  menu_ = nullptr;
}

Status Tray::set(ShellApp& app, const TraySpec& spec) {
  if (!indicator_) {
    auto folder = platform::runtime_dir();
    if (!folder)
      return brenvo::err("tray icon: " + folder.error());
    auto icon = write_icon_png(app.context().icon, *folder, kIconName);
    if (!icon)
      return brenvo::err("tray icon: " + icon.error());
    const std::string id = app.context().identifier.empty() ? "brenvo" : app.context().identifier;
    // The icon by its file path, not by a theme path: the library's XEmbed
    // fallback reads past the end of the search path list when one is set.
    AppIndicator* indicator =
        app_indicator_new(id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator)
      return brenvo::err("tray icon: AppIndicator refused");
    indicator_ = G_OBJECT(indicator);
  }
  // Our own reference: the indicator drops its one when it goes.
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const auto& item : spec.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), kItemId, g_strdup(item.id.c_str()), g_free);
    auto* action =
        new ActionRef(std::make_shared<ItemAction>(ItemAction{&app, item.id, spec.on_menu}));
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(on_activate), action,
        [](gpointer data, GClosure*) { delete static_cast<ActionRef*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  auto* indicator = APP_INDICATOR(indicator_);
  // No activate target: a click with either button opens the menu.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  drop_menu(menu_);
  menu_ = menu;
  spec_ = spec;
  return {};
}

bool Tray::activate(const std::string& id) {
  if (!menu_)
    return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) {
    auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemId));
    if (item_id && id == item_id)
      found = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  if (!found)
    return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(found));
  return true;
}

std::vector<std::pair<std::string, std::string>> Tray::items() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!menu_)
    return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* l = children; l; l = l->next) {
    auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemId));
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    out.emplace_back(item_id ? item_id : "", text ? text : "");
  }
  g_list_free(children);
  return out;
}

} // namespace shell::gtk
