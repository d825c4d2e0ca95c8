// The call channel: page calls to the program's commands and to the
// facilities, events to the page, and channel messages.
#include <atomic>

#include <fmt/format.h>

#include "framework/acl.h"
#include "framework/application_impl.h"
#include "framework/base64.h"
#include "framework/main_thread.h"
#include "json/parse.h"

namespace lumisk::framework {
namespace {

// A result of raw bytes: "b" and their base64, which the page's call channel
// turns into a Uint8Array. A reply message carries only text or values of the
// UI process's own (a buffer made here arrives as an empty object).
std::string bytes_answer(std::string_view bytes) {
  std::string out;
  out.reserve(1 + (bytes.size() + 2) / 3 * 4);
  out += 'b';
  append_base64(out, bytes);
  return out;
}

// A result of text: "t" and the text as it is; JSON answers start with "{".
std::string text_answer(std::string text) {
  // The reader leaves room for one more byte: the mark costs a move, not a copy.
  text.insert(text.begin(), 't');
  return text;
}

// A text larger than one part goes to the page in parts before the answer,
// "T", the reply's number, "/" and the count of parts, which the page joins.
// A part is "t" and the text as it is, or, where the text holds a NUL (which
// no string argument can carry) or is not UTF-8, "b" and its UTF-8 bytes in
// base64; a part ends where a character ends, so each reads on its own.
// Whole, a reply is copied in full at each of WebKit's steps (its string, its
// serialised form, the message) and took some five times its size in this
// process; a part at a time costs the text and about one part more. Small
// parts cost the page less too: what WebKit made of each is reused for the
// next, and a part as it is becomes the page's string with no bytes to
// gather or decode beside it.
constexpr std::size_t kTextPart = std::size_t{3} << 16;  // a multiple of three: 256 KiB of base64

// Where the part from `at` ends: at most kTextPart bytes on, stepped back over
// the continuation bytes of a character the cut would split (at most three;
// a text that is not UTF-8 is cut where it falls).
std::size_t text_part_end(std::string_view text, std::size_t at) {
  std::size_t end = std::min(text.size(), at + kTextPart);
  for (int step = 0; step < 3 && end < text.size() && end - 1 > at; ++step) {
    if ((static_cast<unsigned char>(text[end]) & 0xc0) != 0x80) break;
    --end;
  }
  return end;
}

// A string argument made from the text's own memory: a large payload is not
// copied once more on its way to WebKit, which reads the text in place.
GVariant* string_argument(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, TRUE,
      +[](gpointer data) { delete static_cast<std::string*>(data); }, held);
}

std::atomic<std::uint64_t> next_text_reply{1};

// A JavaScript string of the text (UTF-8, NULs included), made from the
// text's own memory.
JSCValue* string_value(JSCContext* context, std::string text) {
  auto* held = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, held);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

std::string json_answer(CommandAnswer answer) {
  Json out = Json::object();
  out[answer.ok ? "ok" : "err"] = std::move(answer.value);
  return json::dump(out);
}

// Answers a page call exactly once, from any thread; a call dropped without
// an answer still settles the page's promise.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  PendingReply(Application::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<const std::atomic<std::uint64_t>> page)
      : m_impl(impl),
        m_reply(webkit_script_message_reply_ref(reply)),
        m_context(JSC_CONTEXT(g_object_ref(context))),
        m_page(std::move(page)),
        m_generation(m_page->load()) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!m_answered.exchange(true)) send(json_answer({false, Json("the call was dropped without an answer")}));
    // The last reference may go on any thread; the reply object is released on the main thread.
    auto* reply = m_reply;
    auto* context = m_context;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }

  void answer(CommandAnswer answer) {
    if (m_answered.exchange(true)) return;
    if (answer.ok && answer.page_bytes) {
      send(bytes_answer(*answer.page_bytes));
    } else if (answer.ok && answer.page_text && answer.page_text->size() > kTextPart) {
      auto text = std::make_shared<const std::string>(std::move(*answer.page_text));
      const std::uint64_t id = next_text_reply.fetch_add(1);
      auto start = [self = shared_from_this(), text = std::move(text), id] { self->send_text_part(text, id, 0); };
      if (on_main_thread()) {
        start();
      } else {
        post_to_main(std::move(start));
      }
    } else if (answer.ok && answer.page_text) {
      send(text_answer(std::move(*answer.page_text)));
    } else {
      send(json_answer(std::move(answer)));
    }
  }

 private:
  // On the main thread: one part, and the next once the page has taken it;
  // the answer after the last. A page that has gone hears nothing more.
  void send_text_part(std::shared_ptr<const std::string> text, std::uint64_t id, std::size_t at,
                      std::size_t count = 0) {
    if (at >= text->size()) return send(fmt::format("T{}/{}", id, count));
    if (m_page->load() != m_generation) return send(std::string());
    const std::size_t end = text_part_end(*text, at);
    const std::string_view part = std::string_view(*text).substr(at, end - at);
    std::string payload;
    // Valid UTF-8 with no NUL: what a string argument can carry.
    if (g_utf8_validate_len(part.data(), part.size(), nullptr)) {
      payload.reserve(1 + part.size());
      payload += 't';
      payload += part;
    } else {
      payload.reserve(1 + (part.size() + 2) / 3 * 4);
      payload += 'b';
      append_base64(payload, part);
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(id));
    g_variant_dict_insert_value(&dict, "payload", string_argument(std::move(payload)));
    m_impl.call_page(
        "if (window.__LUMISK_IPC__ && window.__LUMISK_IPC__.replyPart) "
        "window.__LUMISK_IPC__.replyPart(id, payload);",
        g_variant_dict_end(&dict),
        [self = shared_from_this(), text, id, end, count] { self->send_text_part(text, id, end, count + 1); });
  }

  void send(std::string text) {
    webkit_script_message_reply_ref(m_reply);
    g_object_ref(m_context);
    auto* reply = m_reply;
    auto* context = m_context;
    auto deliver = [reply, context, page = m_page, generation = m_generation, text = std::move(text)]() mutable {
      // The page that made the call has gone: the next one never hears its answer.
      if (page->load() == generation) {
        JSCValue* value = string_value(context, std::move(text));
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // An inline command answers while the call is being handled: no trip through the loop.
    if (on_main_thread()) {
      deliver();
    } else {
      post_to_main(std::move(deliver));
    }
  }

  Application::Impl& m_impl;
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
  std::shared_ptr<const std::atomic<std::uint64_t>> m_page;
  std::uint64_t m_generation;
  std::atomic<bool> m_answered{false};
};

}  // namespace

void Application::Impl::connect_calls() {
  g_signal_connect(content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->on_call(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
}

void Application::Impl::on_call(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto pending = std::make_shared<PendingReply>(*this, raw_reply, jsc_value_get_context(value), page);
  auto reply = [pending](CommandAnswer answer) { pending->answer(std::move(answer)); };

  std::string name;
  Json args = Json::object();
  std::string args_text;
  bool bytes_payload = false;
  if (jsc_value_is_string(value)) {
    // The page's usual form: the name, a NUL, then the arguments as JSON
    // text, which never holds a NUL, so the last one ends the name. One
    // string costs both processes less to copy and read than an object.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view text = data != nullptr ? std::string_view(data, size) : std::string_view();
    if (const auto cut = text.rfind('\0'); cut != std::string_view::npos) {
      name.assign(text.substr(0, cut));
      args_text.assign(text.substr(cut + 1));
    }
    g_bytes_unref(bytes);
  } else if (jsc_value_is_object(value)) {
    // An object {cmd, args}: the form for raw bytes (a typed array or buffer as args).
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    if (jsc_value_is_string(cmd)) {
      // With its length: a C string would end at a NUL and run the command
      // the name's first part names.
      GBytes* bytes = jsc_value_to_string_as_bytes(cmd);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data != nullptr) name.assign(data, size);
      g_bytes_unref(bytes);
    }
    g_object_unref(cmd);
    JSCValue* raw_args = jsc_value_object_get_property(value, "args");
    if (jsc_value_is_typed_array(raw_args) || jsc_value_is_array_buffer(raw_args)) {
      bytes_payload = true;
    } else if (jsc_value_is_object(raw_args) && !jsc_value_is_array(raw_args)) {
      char* text = jsc_value_to_json(raw_args, 0);
      if (text != nullptr) {
        args_text = text;
        g_free(text);
      }
    }
    g_object_unref(raw_args);
  }
  if (name.empty()) {
    reply({false, Json("invalid call: expected {cmd, args}")});
    return;
  }
  // Only the page's own document reaches the program: a document of any
  // other origin gets the facilities' refusal for every command.
  if (!page_is_local()) {
    reply({false, Json(not_allowed_by_acl(name))});
    return;
  }
  if (auto read = read_call_args(std::move(args_text))) {
    args = std::move(read->args);
    args_text = std::move(read->text);
  } else {
    reply({false, Json(std::move(read.error()))});
    return;
  }

  // No command's name has a NUL in it: answered as sent, before the grant
  // table or the command table sees it.
  if (name.find('\0') != std::string::npos) {
    reply({false, Json(command_not_found(name))});
    return;
  }
  std::string facility_name, command;
  if (split_facility_command(name, facility_name, command) || name.starts_with("plugin:")) {
    run_facility(std::move(name), std::move(command), std::move(args), bytes_payload, std::move(reply));
    return;
  }
  if (!command_handler) {
    reply({false, Json(command_not_found(name))});
    return;
  }
  Call call{std::move(name), std::move(args), bytes_payload, std::move(reply), std::move(args_text)};
  command_handler(std::move(call));
}

bool Application::Impl::page_is_local() const {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kPageUrl);
}

void Application::Impl::run_facility(std::string name, std::string command, Json args, bool bytes_payload,
                                     FacilityReply reply) {
  if (!facility_table || !facility_table->is_granted(name) || !page_is_local()) {
    reply({false, Json(not_allowed_by_acl(name))});
    return;
  }
  FacilityCall call{std::move(name), std::move(command), std::move(args), bytes_payload, std::move(reply)};
  facility_table->run(call);
}

void Application::Impl::call_page(const char* body, GVariant* arguments, std::function<void()> ran) {
  // WebKit reads the arguments but never drops a floating reference it is
  // given: sunk here and released after the call, or every event and
  // channel message would keep its payload in this process for good.
  g_variant_ref_sink(arguments);
  if (!view_ready) {
    g_variant_unref(arguments);
    if (ran) ran();
    return;
  }
  if (!ran) {
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(arguments);
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view, body, -1, arguments, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*done)();
      },
      new std::function<void()>(std::move(ran)));
  g_variant_unref(arguments);
}

void Application::Impl::dispatch_event(const std::string& event, std::string payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", event.c_str());
  g_variant_dict_insert_value(&dict, "payload", string_argument(std::move(payload)));
  call_page("if (window.__LUMISK_IPC__) window.__LUMISK_IPC__.dispatch(name, payload);", g_variant_dict_end(&dict));
}

void Application::Impl::deliver_channel(std::uint64_t page_generation, std::uint64_t channel, std::string payload,
                                        std::function<void()> taken) {
  if (page_generation != page->load()) {
    if (taken) taken();
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "d", static_cast<double>(channel));
  g_variant_dict_insert_value(&dict, "payload", string_argument(std::move(payload)));
  call_page("if (window.__LUMISK_IPC__) window.__LUMISK_IPC__.channelMessage(id, payload);", g_variant_dict_end(&dict),
            std::move(taken));
}

void Application::Impl::page_gone() {
  page->fetch_add(1);
  for (auto& facility : facilities) facility->on_page_gone();
}

}  // namespace lumisk::framework
