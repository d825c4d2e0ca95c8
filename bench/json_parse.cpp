// Parsing one notification-sized message, and reading a record from it.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"
#include "json/parse.h"
#include "json/record.h"

namespace {

using lumisk::Json;
namespace json = lumisk::json;

struct Metadata : json::Record<Metadata> {
  std::string message_id;
  std::string message_type;
  std::string message_timestamp;
  std::optional<std::string> subscription_type;
  std::optional<std::string> subscription_version;

  static constexpr std::string_view json_name = "Metadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message_id", &Metadata::message_id),
                      json::field("message_type", &Metadata::message_type),
                      json::field("message_timestamp", &Metadata::message_timestamp),
                      json::field("subscription_type", &Metadata::subscription_type),
                      json::field("subscription_version", &Metadata::subscription_version)};
  }
};

struct Message : json::Record<Message> {
  Metadata metadata;
  Json payload;

  static constexpr std::string_view json_name = "Message";
  static constexpr auto json_fields() {
    return std::tuple{json::field("metadata", &Message::metadata), json::field("payload", &Message::payload)};
  }
};

// About 2 KB: metadata, a subscription and an event with a few nested parts.
std::string message_text() {
  std::string event;
  for (int i = 0; i < 13; ++i) {
    if (i > 0) event += ",";
    event += R"({"id":"part-)" + std::to_string(i) +
             R"(","text":"caf\u00e9 message \"quoted\" with some words","amount":)" + std::to_string(i * 125) +
             R"(,"ratio":0.)" + std::to_string(i + 1) + R"(,"flag":true})";
  }
  return R"({"metadata":{"message_id":"befa7b53-d79d-478f-86b9-120f112b044e","message_type":"notification",)"
         R"("message_timestamp":"2022-11-16T10:11:12.464757833Z","subscription_type":"channel.chat.message",)"
         R"("subscription_version":"1"},"payload":{"subscription":{"id":"f1c2a387-161a-49f9-a165-0f21d7a4e1c4",)"
         R"("status":"enabled","type":"channel.chat.message","version":"1","cost":0,)"
         R"("condition":{"broadcaster_user_id":"12826","user_id":"141981764"},)"
         R"("transport":{"method":"websocket","session_id":"AgoQHR3s6Mb4T8GFB1l3DlPfiRIGY2VsbC1h"},)"
         R"("created_at":"2022-11-16T10:11:12.464757833Z"},"event":{"parts":[)" +
         event + R"(]}}})";
}

void BM_Parse(benchmark::State& state) {
  const std::string text = message_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_Parse);

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string text = message_text();
  for (auto _ : state) {
    auto value = Json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNlohmann);

void BM_ReadRecordFromText(benchmark::State& state) {
  const std::string text = message_text();
  for (auto _ : state) {
    auto message = Message::read_json_text(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecordFromText);

// Only the metadata is read; the payload is skipped as an undeclared key.
struct MetadataOnly : json::Record<MetadataOnly> {
  Metadata metadata;
  static constexpr std::string_view json_name = "MetadataOnly";
  static constexpr auto json_fields() { return std::tuple{json::field("metadata", &MetadataOnly::metadata)}; }
};

void BM_ReadRecordSkippingPayload(benchmark::State& state) {
  const std::string text = message_text();
  for (auto _ : state) {
    auto message = MetadataOnly::read_json_text(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecordSkippingPayload);

void BM_ReadRecordFromValue(benchmark::State& state) {
  const Json value = *json::parse(message_text());
  for (auto _ : state) {
    auto message = Message::read_json(value);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_ReadRecordFromValue);

void BM_Dump(benchmark::State& state) {
  const Json value = *json::parse(message_text());
  for (auto _ : state) {
    auto text = json::dump(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Dump);

}  // namespace
