/*
 * Lets one process per application identifier own a name on the session bus and passes the command
 * line of later starts to it. register_single_instance asks the bus for the name: the owner serves
 * an object whose method feeds the callback, while a later start calls that method and exits
 * without returning to its caller. A bus that cannot be connected to, or that does not answer the
 * request, leaves the application running without the check; a missing bus address or an invalid
 * name is an error. The owner's state lives on the heap, shared by the method handler and the
 * close handler that gives the name back.
 */
#include "framework/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "framework/application.h"
#include "json/utf8.h"

namespace lumisk::framework {
namespace {

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)XML";

// RequestName answers.
constexpr guint32 kPrimaryOwner = 1;
// The connection that asks holds the name already, which counts as being first just as a fresh
// grant does.
constexpr guint32 kAlreadyOwner = 4;

// State of the owning process, reached by raw pointer from both the D-Bus handler and the close
// handler, so it must outlive both. An object_id of 0 means that no object is registered.
struct Served {
  GDBusConnection* connection = nullptr;
  std::string bus_name;
  SecondInstanceCallback callback;
  guint object_id = 0;
  bool released = false;
};

// Gives the name back before anything else of the shutdown runs, so that a
// start during the teardown becomes the first copy instead of handing its
// command line to a copy that is going away. Failures are ignored: the bus
// drops the name with the connection at exit anyway.
void release_name(Served& served) {
  // A close may be requested more than once; only the first request talks to the bus.
  if (served.released) return;
  served.released = true;
  // Unregistered before the name is released, so no further command line is delivered to the
  // callback once the shutdown has begun.
  if (served.object_id != 0) g_dbus_connection_unregister_object(served.connection, served.object_id);
  // This blocks the closing application, so the wait is bounded to 2000 ms.
  GVariant* answer =
      g_dbus_connection_call_sync(served.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", served.bus_name.c_str()),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (answer != nullptr) g_variant_unref(answer);
}

// Runs in the owning process when a later start hands over its command line. The reply is sent
// after the callback returns, so the other process waits for as long as the callback takes.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* served = static_cast<Served*>(data);
  // The type "(ass)" is a list of strings followed by one string. It is checked before unpacking,
  // because g_variant_get needs a format that matches the value.
  if (g_strcmp0(method, "ExecuteCallback") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  // "as" allocates an iterator that must be freed here, while "&s" only borrows from parameters;
  // the arguments are therefore copied into argv.
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  std::vector<std::string> argv;
  const gchar* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  g_variant_iter_free(iter);
  if (served->callback) served->callback(std::move(argv), cwd != nullptr ? cwd : "");
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {nullptr}};

// Returns an empty string when the directory cannot be read or its path is not UTF-8, since a
// D-Bus string has to be valid UTF-8.
std::string current_dir_utf8() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  if (!json::is_valid_utf8(buffer)) return {};
  return buffer;
}

// Sends the arguments and the working directory to the owner, then ends this process with status 0
// whether or not the call succeeded. It opens a connection of its own; the caller has already
// dropped the one it used to ask for the name.
[[noreturn]] void hand_over_and_exit(const std::string& address, const SingleInstanceNames& names,
                                     const std::vector<std::string>& argv) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection != nullptr) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& arg : argv) g_variant_builder_add(&builder, "s", arg.c_str());
    const std::string cwd = current_dir_utf8();
    // Waits for the owner's reply, with -1 standing for the default timeout. g_variant_new
    // consumes the builder, so it needs no clearing.
    GVariant* reply = g_dbus_connection_call_sync(connection, names.bus_name.c_str(), names.object_path.c_str(),
                                                  SingleInstanceNames::kInterface, "ExecuteCallback",
                                                  g_variant_new("(ass)", &builder, cwd.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_clear_error(&error);
  // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// An object path element allows only letters, digits and underscores, so dots and dashes are
// replaced. "dev.my-app" gives the bus name "org.dev_my_app.SingleInstance" and the path
// "/org/dev_my_app/SingleInstance".
SingleInstanceNames single_instance_names(const std::string& identifier) {
  std::string key = identifier;
  for (auto& c : key) {
    if (c == '.' || c == '-') c = '_';
  }
  return {"org." + key + ".SingleInstance", "/org/" + key + "/SingleInstance"};
}

std::expected<InstanceRole, std::string> register_single_instance(Application& application,
                                                                  std::vector<std::string> argv,
                                                                  SecondInstanceCallback callback) {
  const auto names = single_instance_names(application.config().identifier);
  GError* error = nullptr;
  gchar* raw_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (raw_address == nullptr) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot determine the session bus address: " + text);
  }
  const std::string address = raw_address;
  g_free(raw_address);
  // Other characters of the identifier are kept as they are, so "my app" with its space is refused
  // here, before the bus is asked.
  if (!g_dbus_is_name(names.bus_name.c_str()) || g_dbus_is_unique_name(names.bus_name.c_str())) {
    return std::unexpected("invalid single-instance bus name " + names.bus_name);
  }
  if (!g_variant_is_object_path(names.object_path.c_str())) {
    return std::unexpected("invalid single-instance object path " + names.object_path);
  }

  // A private connection, held by the owner until exit, because the bus ties the name to the
  // connection that requested it.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    // A bus that does not answer: run without enforcement, silently.
    g_clear_error(&error);
    return InstanceRole::Unenforced;
  }

  // With the do-not-queue flag the bus refuses at once when the name is taken, rather than lining
  // this process up to inherit it later.
  GVariant* answer = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", names.bus_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (answer == nullptr) {
    g_clear_error(&error);
    g_object_unref(connection);
    return InstanceRole::Unenforced;
  }
  guint32 result = 0;
  g_variant_get(answer, "(u)", &result);
  g_variant_unref(answer);
  // With the name held by another connection the answer is 3, so this start hands over and does
  // not come back from the call.
  if (result != kPrimaryOwner && result != kAlreadyOwner) {
    g_object_unref(connection);
    hand_over_and_exit(address, names, argv);
  }

  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Served for the life of the process.
  auto* served = new Served{connection, names.bus_name, std::move(callback)};
  // Passes served as the handler's user data with no free function, so unregistering the object
  // leaves it alive for the close handler.
  const guint id = g_dbus_connection_register_object(connection, names.object_path.c_str(), info->interfaces[0],
                                                     &kVTable, served, nullptr, &error);
  g_dbus_node_info_unref(info);
  if (id == 0) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot serve the single-instance object: " + text);
  }
  served->object_id = id;
  // The close of the window cannot be held up or cancelled: shutting down starts here.
  application.on_close_requested([served] { release_name(*served); });
  return InstanceRole::First;
}

}  // namespace lumisk::framework
