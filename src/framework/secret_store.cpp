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
  // Through the same calls as the reads, so that whichever store libsecret
  // picked (the desktop's service, or its file under a sandbox) is the one
  // made ready: a lookup whose answer is dropped.
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&schema, nullptr, &error, "name", "", nullptr);
  g_clear_error(&error);
  if (value != nullptr) secret_value_unref(value);
}

std::optional<std::string> SecretStore::get(const std::string& name) const {
  if (has_nul(name)) return std::nullopt;  // never stored: set refuses such names
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  // Bytes with a length: a value holding a NUL comes back whole.
  SecretValue* value = secret_password_lookup_binary_sync(&schema, nullptr, &error, "name", name.c_str(), nullptr);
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
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "name",
                                    name.c_str(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr) return std::unexpected(fmt::format("Failed to store secret {}: {}", name, take_message(error)));
  return {};
}

std::expected<void, std::string> SecretStore::remove(const std::string& name) const {
  if (has_nul(name)) return std::unexpected(fmt::format("Failed to delete secret {}: {}", name, kNulName));
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr)
    return std::unexpected(fmt::format("Failed to delete secret {}: {}", name, take_message(error)));
  return {};
}

}  // namespace lumisk::framework
