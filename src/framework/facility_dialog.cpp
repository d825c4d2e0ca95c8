// Native dialogs. None of them blocks the main loop: each answers its call
// from its response handler.
#include <gtk/gtk.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

// None shows one button and answers null. The other two show a pair of buttons and answer true or
// false; they differ only in the default labels.
enum class Question { None, YesNo, OkCancel };

// The page's options of a message dialog; each may be left out.
struct MessageOptions {
  std::optional<std::string> message;
  // Falls back to the product name from the configuration.
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// The page's options of a file chooser.
struct ChooserOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
};

// What the chooser's response handler needs after choose has returned. choose allocates it, and
// the handler deletes it on each of its ways out.
struct ChooserState {
  FacilityReply reply;
  AppHandle app;
  bool directory;
  bool multiple;
  bool save;
};

class DialogFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "dialog"; }

  // alert drops its promise and swallows a rejection, since its callers expect no result. confirm
  // returns the promise, which is truthy as an object, so page code must await it to learn the
  // answer.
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

  std::vector<FacilityRow> rows() override {
    return {
        message_row("message", Question::None),
        message_row("ask", Question::YesNo),
        message_row("confirm", Question::OkCancel),
        facility_command(
            "open",
            [this](FacilityCall& call, std::optional<std::string> title, std::optional<std::string> default_path,
                   std::optional<bool> directory, std::optional<bool> multiple) {
              choose(call, false,
                     ChooserOptions{std::move(title), std::move(default_path), directory.value_or(false),
                                    multiple.value_or(false)});
            },
            {"title", "defaultPath", "directory", "multiple"}),
        facility_command(
            "save",
            [this](FacilityCall& call, std::optional<std::string> title, std::optional<std::string> default_path) {
              choose(call, true, ChooserOptions{std::move(title), std::move(default_path)});
            },
            {"title", "defaultPath"}),
    };
  }

 private:
  // Builds the row for the three message commands, which take the same arguments and differ only
  // in the question captured here.
  FacilityRow message_row(std::string_view command, Question question) {
    return facility_command(
        command,
        [this, question](FacilityCall& call, std::optional<std::string> message, std::optional<std::string> title,
                         std::optional<std::string> kind, std::optional<std::string> ok_label,
                         std::optional<std::string> cancel_label) {
          show_message(call, question,
                       MessageOptions{std::move(message), std::move(title), std::move(kind), std::move(ok_label),
                                      std::move(cancel_label)});
        },
        {"message", "title", "kind", "okLabel", "cancelLabel"});
  }

  void show_message(FacilityCall& call, Question question, const MessageOptions& options) {
    const std::string kind = options.kind.value_or("info");
    // An explicit error or warning wins over the question icon: ask with kind "warning" shows the
    // warning icon, while ask with "info" or an unknown kind shows the question icon.
    const GtkMessageType type = kind == "error"              ? GTK_MESSAGE_ERROR
                                : kind == "warning"          ? GTK_MESSAGE_WARNING
                                : question != Question::None ? GTK_MESSAGE_QUESTION
                                                             : GTK_MESSAGE_INFO;
    // The message goes through "%s" so that a percent sign in the page's text is not read as a
    // format. No stock buttons are used, because the labels can be chosen by the page.
    GtkWidget* dialog = gtk_message_dialog_new(m_application->window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               options.message.value_or("").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.value_or(m_application->config().product_name).c_str());
    if (question != Question::None) {
      const bool yes_no = question == Question::YesNo;
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.value_or(yes_no ? "No" : "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or(yes_no ? "Yes" : "Ok").c_str(),
                            GTK_RESPONSE_OK);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The dialog outlives this call, so the reply moves to the heap and belongs to the response
    // handler. After take_reply the call itself can no longer answer.
    auto* pending = new FacilityReply(call.take_reply());
    g_object_set_data_full(G_OBJECT(dialog), "question", GINT_TO_POINTER(question != Question::None ? 1 : 0), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* reply = static_cast<FacilityReply*>(data);
                       // The handler captures nothing, so the question flag travels on the dialog
                       // and must be read before the dialog is destroyed. Closing the dialog
                       // without a button gives a response other than OK, which answers a question
                       // with false.
                       const bool asked = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "question")) != 0;
                       (*reply)(CommandAnswer{true, asked ? Json(response == GTK_RESPONSE_OK) : Json(nullptr)});
                       delete reply;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
  }

  void choose(FacilityCall& call, bool save, const ChooserOptions& options) {
    // Saving picks a single file, so both flags are forced off for it whatever the options say.
    const bool directory = !save && options.directory;
    const bool multiple = !save && options.multiple;
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    // This reference is owned here and must last while the chooser is open; the response handler
    // releases it. The null labels leave GTK's default button texts.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.value_or(save ? "Save" : (directory ? "Select folder" : "Open")).c_str(), m_application->window(),
        action, nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    const std::string default_path = options.default_path.value_or("");
    if (!default_path.empty()) {
      // With an error code, a path that is missing or cannot be read counts as no directory
      // instead of throwing.
      std::error_code ec;
      if (std::filesystem::is_directory(default_path, ec)) {
        gtk_file_chooser_set_current_folder(as_chooser, default_path.c_str());
      } else if (save) {
        // A save path of "/data/report.pdf" opens "/data" with "report.pdf" filled in; a bare
        // "report.pdf" sets only the name. When opening, a default path that is not a directory is
        // ignored.
        const auto p = std::filesystem::path(default_path);
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(as_chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(as_chooser, p.filename().c_str());
      }
    }
    auto* state = new ChooserState{call.take_reply(), m_application->app(), directory, multiple, save};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* state = static_cast<ChooserState*>(data);
                       // Stays null when the user cancels, which the page receives as a successful
                       // answer and not as an error.
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         Json paths = Json::array();
                         // The list and its strings belong to the caller, so they are copied into
                         // JSON and then freed together.
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* it = files; it != nullptr; it = it->next) {
                           paths.push_back(std::string(static_cast<char*>(it->data)));
                         }
                         g_slist_free_full(files, g_free);
                         // With multiple set the page gets an array even for one file; otherwise
                         // it gets a single string.
                         if (state->multiple) {
                           result = paths;
                         } else if (!paths.empty()) {
                           result = paths[0];
                         }
                         // What the user picked joins the scope and the grants file before the
                         // page hears of it. Granting resolves the path, which a dead share may
                         // hold: on the path pool, never on the main thread.
                         if (!state->save && !paths.empty()) {
                           const std::string first = paths[0].get<std::string>();
                           state->app.runtime().path_pool().post(
                               first,
                               [app = state->app, directory = state->directory, paths, reply = state->reply,
                                result]() mutable -> PathPool::Delivery {
                                 // One job grants all the picked paths. A failed grant is logged
                                 // and the loop goes on, so the page still receives the full
                                 // choice.
                                 for (const auto& picked : paths) {
                                   const std::string path = picked.get<std::string>();
                                   auto granted = directory ? app.fs_scope().allow_directory(path)
                                                            : app.fs_scope().allow_file(path);
                                   if (!granted) log_error("[FSScope] Could not grant {}: {}", path, granted.error());
                                 }
                                 return [reply, result = std::move(result)]() mutable {
                                   reply(CommandAnswer{true, std::move(result)});
                                 };
                               },
                               [reply = state->reply, result, first](std::string why) mutable {
                                 // If the pool reports failure, the page still gets its answer, so
                                 // its promise does not stay open; the grant may then be missing.
                                 log_error("[FSScope] Could not grant {}: {}", first, why);
                                 reply(CommandAnswer{true, std::move(result)});
                               });
                           // The job and the failure callback hold their own copies of the reply,
                           // the application handle and the paths, so the state can go before they
                           // run.
                           delete state;
                           g_object_unref(dialog);
                           return;
                         }
                       }
                       // A cancelled dialog, an empty choice and a save path are answered here
                       // directly, without a grant.
                       state->reply(CommandAnswer{true, std::move(result)});
                       delete state;
                       g_object_unref(dialog);
                     }),
                     state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace lumisk::framework
