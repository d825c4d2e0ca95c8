// Native dialogs. None of them blocks the main loop: each answers its call
// from its response handler.
#include <gtk/gtk.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"

namespace lumisk::framework {
namespace {

std::string text_or(const Json& args, const char* key, std::string fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

bool flag(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct ChooserState {
  FacilityCall call;
  AppHandle app;
  bool directory;
  bool multiple;
  bool save;
};

class DialogFacility : public Facility {
 public:
  std::string name() const override { return "dialog"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

  std::vector<std::string> page_scripts() const override {
    // confirm answers through a promise: the page keeps running while the dialog is open.
    return {R"JS((function () {
  window.alert = function (message) {
    window.__LUMISK_IPC__.invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = function (message) {
    return window.__LUMISK_IPC__.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();)JS"};
  }

  bool handle(FacilityCall& call) override {
    const auto& c = call.command;
    if (c == "message" || c == "ask" || c == "confirm") {
      message(call);
      return true;
    }
    if (c == "open" || c == "save") {
      choose(call, c == "save");
      return true;
    }
    return false;
  }

 private:
  void message(FacilityCall& call) {
    const bool question = call.command != "message";
    const std::string kind = text_or(call.args, "kind", "info");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                : question          ? GTK_MESSAGE_QUESTION
                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(m_application->window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               text_or(call.args, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_or(call.args, "title", m_application->config().product_name).c_str());
    if (question) {
      const bool yes_no = call.command == "ask";
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(call.args, "cancelLabel", yes_no ? "No" : "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(call.args, "okLabel", yes_no ? "Yes" : "Ok").c_str(),
                            GTK_RESPONSE_OK);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(call.args, "okLabel", "Ok").c_str(), GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* pending = new FacilityCall(std::move(call));
    g_object_set_data_full(G_OBJECT(dialog), "question", GINT_TO_POINTER(question ? 1 : 0), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* call = static_cast<FacilityCall*>(data);
                       const bool asked = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "question")) != 0;
                       if (asked) {
                         call->ok(response == GTK_RESPONSE_OK);
                       } else {
                         call->ok(nullptr);
                       }
                       delete call;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
  }

  void choose(FacilityCall& call, bool save) {
    const bool directory = !save && flag(call.args, "directory");
    const bool multiple = !save && flag(call.args, "multiple");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        text_or(call.args, "title", save ? "Save" : (directory ? "Select folder" : "Open")).c_str(),
        m_application->window(), action, nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    const std::string default_path = text_or(call.args, "defaultPath", "");
    if (!default_path.empty()) {
      std::error_code ec;
      if (std::filesystem::is_directory(default_path, ec)) {
        gtk_file_chooser_set_current_folder(as_chooser, default_path.c_str());
      } else if (save) {
        const auto p = std::filesystem::path(default_path);
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(as_chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(as_chooser, p.filename().c_str());
      }
    }
    auto* state = new ChooserState{std::move(call), m_application->app(), directory, multiple, save};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* state = static_cast<ChooserState*>(data);
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         Json paths = Json::array();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* it = files; it != nullptr; it = it->next) {
                           const std::string path = static_cast<char*>(it->data);
                           // What the user picked joins the scope and the grants file.
                           if (!state->save) {
                             auto granted = state->directory ? state->app.fs_scope().allow_directory(path)
                                                             : state->app.fs_scope().allow_file(path);
                             if (!granted) log_error("[FSScope] Could not grant {}: {}", path, granted.error());
                           }
                           paths.push_back(path);
                         }
                         g_slist_free_full(files, g_free);
                         if (state->multiple) {
                           result = std::move(paths);
                         } else if (!paths.empty()) {
                           result = paths[0];
                         }
                       }
                       state->call.ok(std::move(result));
                       delete state;
                       g_object_unref(dialog);
                     }),
                     state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  Application* m_application = nullptr;
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace lumisk::framework
