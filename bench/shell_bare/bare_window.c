// The start-up benchmark's yardstick: the least a WebKitGTK window needs to
// answer a page call. One 1200 x 800 window, one view, a two-file page served
// from memory through a custom scheme, and a script-message handler that
// answers at once. The page makes one call, then times batches of calls and
// reports their median; the window prints "median=MS" and stays open, idle,
// until it is ended (the benchmark reads its memory afterwards).
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>bare</title>"
    "<script type=\"module\" src=\"/main.js\"></script></head><body><div id=\"root\"></div></body></html>";

static const char kScript[] =
    "const call = (cmd) => window.webkit.messageHandlers.ipc.postMessage(cmd + '\\u0000{}');\n"
    "await call('ping');\n"
    "const batch = 250, samples = [];\n"
    "for (let i = 0; i < 10; i++) {\n"
    "  const start = performance.now();\n"
    "  for (let j = 0; j < batch; j++) await call('ping');\n"
    "  samples.push((performance.now() - start) / batch);\n"
    "}\n"
    "samples.sort((a, b) => a - b);\n"
    "await call('report:' + samples[Math.floor(samples.length / 2)].toFixed(4));\n";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const gboolean script = path != NULL && strcmp(path, "/main.js") == 0;
  const char* body = script ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(body), script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

static gboolean on_call(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data) {
  (void)manager;
  (void)data;
  // A call as the real window's page posts it: the name, a NUL, the
  // arguments' JSON text. The C string ends at the NUL, at the name.
  char* name = jsc_value_to_string(message);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":\"linux\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (g_str_has_prefix(name, "report:")) {
    printf("median=%s\n", name + strlen("report:"));
    fflush(stdout);
  }
  g_free(name);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", NULL);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
