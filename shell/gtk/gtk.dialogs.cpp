// File and folder dialogs: GtkFileChooserNative (a portal where one runs),
// shown on the main thread while the calling worker waits for the answer.
#include <algorithm>
#include <cctype>

#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

using Answer = std::optional<std::string>;

// One open dialog. Answered exactly once: by the person, or cancelled when
// the shell closes.
struct OpenDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<Answer> promise;
  bool answered = false;

  void answer(Answer value) {
    if (answered)
      return;
    answered = true;
    promise.set_value(std::move(value));
  }
  ~OpenDialog() { answer(std::nullopt); }
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns match case-sensitively on Linux; names from Windows come in either case.
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      if (upper(ext) != ext)
        gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
  }
}

} // namespace

std::optional<std::string> NativeDialogs::pick_folder(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, opts);
}
std::optional<std::string> NativeDialogs::open_file(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_OPEN, opts);
}
std::optional<std::string> NativeDialogs::save_file(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_SAVE, opts);
}

std::optional<std::string> NativeDialogs::ask(GtkFileChooserAction action,
                                              const DialogOptions& opts) {
  // The main thread would wait for itself.
  if (loop_.on_main_thread())
    return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_)
      return std::nullopt;
  }
  auto open = std::make_shared<OpenDialog>();
  auto future = open->promise.get_future();
  loop_.post([this, open, action, opts] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_)
        return;
    }
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    open->dialog =
        gtk_file_chooser_native_new(opts.title.c_str(), nullptr, action, accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(open->dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!opts.default_name.empty())
        gtk_file_chooser_set_current_name(chooser, opts.default_name.c_str());
    }
    add_filters(chooser, opts.filters);
    if (!opts.start_folder.empty())
      gtk_file_chooser_set_current_folder(chooser, opts.start_folder.c_str());
    auto* held = new std::shared_ptr<OpenDialog>(open);
    g_signal_connect_data(
        open->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto& self = **static_cast<std::shared_ptr<OpenDialog>*>(data);
          Answer value;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              value = name;
              g_free(name);
            }
          }
          self.answer(std::move(value));
        }),
        held,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OpenDialog>*>(data); },
        GConnectFlags(0));
    open_.push_back(GTK_NATIVE_DIALOG(open->dialog));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
  });
  // The posted function holds the dialog record from here: if it is dropped
  // unrun (the loop ended), the record's end answers "cancelled".
  open.reset();
  Answer value = future.get();
  // Dispose of the dialog on the main thread once it has answered.
  loop_.post([this] {
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [](GtkNativeDialog* d) {
                                 if (gtk_native_dialog_get_visible(d))
                                   return false;
                                 gtk_native_dialog_destroy(d);
                                 g_object_unref(d);
                                 return true;
                               }),
                open_.end());
  });
  return value;
}

void NativeDialogs::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  // Main thread. Destroying the native objects frees their response handlers,
  // and with them the records, which answer "cancelled" to their waiters.
  for (GtkNativeDialog* d : open_) {
    gtk_native_dialog_destroy(d);
    g_object_unref(d);
  }
  open_.clear();
}

} // namespace shell::gtk
