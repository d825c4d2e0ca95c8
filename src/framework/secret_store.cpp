#include "framework/secret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace lumisk::framework {
namespace {

// One schema per application, keyed by the entry's name.
SecretSchema schema_for(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

constexpr const char* kNulName = "a secret name cannot contain a NUL character";

// The store keys entries by C strings: a name holding a NUL would name
// another entry, so it names none.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

SecretStore::SecretStore(std::string schema_name) : m_schema_name(std::move(schema_name)) {}

void SecretStore::connect() const {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (service != nullptr) g_object_unref(service);  // the process keeps its shared instance
}

std::optional<std::string> SecretStore::get(const std::string& name) const {
  if (has_nul(name)) return std::nullopt;  // never stored: set refuses such names
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(&schema, "name", name.c_str(), nullptr);
  // Bytes with a length: a value holding a NUL comes back whole.
  SecretValue* value = secret_service_lookup_sync(nullptr, &schema, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    g_clear_error(&error);
    if (value != nullptr) secret_value_unref(value);
    return std::nullopt;
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return out;
}

std::expected<void, std::string> SecretStore::set(const std::string& name, const std::string& value) const {
  if (has_nul(name)) return std::unexpected(fmt::format("Failed to store secret {}: {}", name, kNulName));
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  const std::string label = fmt::format("{} {}", m_schema_name, name);
  // Stored with its length, never cut at a NUL.
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GHashTable* attributes = secret_attributes_build(&schema, "name", name.c_str(), nullptr);
  secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                            &error);
  g_hash_table_unref(attributes);
  secret_value_unref(secret);
  if (error != nullptr) return std::unexpected(fmt::format("Failed to store secret {}: {}", name, take_message(error)));
  return {};
}

std::expected<void, std::string> SecretStore::remove(const std::string& name) const {
  if (has_nul(name)) return std::unexpected(fmt::format("Failed to delete secret {}: {}", name, kNulName));
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(&schema, "name", name.c_str(), nullptr);
  secret_service_clear_sync(nullptr, &schema, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr)
    return std::unexpected(fmt::format("Failed to delete secret {}: {}", name, take_message(error)));
  return {};
}

}  // namespace lumisk::framework
