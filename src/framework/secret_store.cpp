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

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

SecretStore::SecretStore(std::string schema_name) : m_schema_name(std::move(schema_name)) {}

std::optional<std::string> SecretStore::get(const std::string& name) const {
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(&schema, nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

std::expected<void, std::string> SecretStore::set(const std::string& name, const std::string& value) const {
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  const std::string label = fmt::format("{} {}", m_schema_name, name);
  secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error, "name",
                             name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(fmt::format("Failed to store secret {}: {}", name, take_message(error)));
  return {};
}

std::expected<void, std::string> SecretStore::remove(const std::string& name) const {
  const SecretSchema schema = schema_for(m_schema_name);
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr)
    return std::unexpected(fmt::format("Failed to delete secret {}: {}", name, take_message(error)));
  return {};
}

}  // namespace lumisk::framework
