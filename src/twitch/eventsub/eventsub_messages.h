// The records of the EventSub WebSocket session: every text message is read
// whole as an `EventSubMessage` (its metadata strictly, its payload as a free
// JSON value), the payload again as a welcome or notification payload, and a
// subscription request body is written as compact JSON.
//
// Reading is strict about what a record declares and lenient about the rest:
// unknown keys are skipped, a declared field must have its JSON type. The
// message and its metadata are read straight from the text, so a key given
// twice there fails ("duplicate field `metadata`") and every failure names
// its position; the payload records are read from the parsed value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

struct EventSubMetadata : json::Record<EventSubMetadata> {
  std::string message_id;
  std::string message_type;
  std::string message_timestamp;
  std::optional<std::string> subscription_type;
  std::optional<std::string> subscription_version;

  static constexpr std::string_view json_name = "EventSubMetadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message_id", &EventSubMetadata::message_id),
                      json::field("message_type", &EventSubMetadata::message_type),
                      json::field("message_timestamp", &EventSubMetadata::message_timestamp),
                      json::field("subscription_type", &EventSubMetadata::subscription_type),
                      json::field("subscription_version", &EventSubMetadata::subscription_version)};
  }
};

struct EventSubMessage : json::Record<EventSubMessage> {
  EventSubMetadata metadata;
  Json payload;  // read again by the message type; null is a value here

  static constexpr std::string_view json_name = "EventSubMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("metadata", &EventSubMessage::metadata),
                      json::field("payload", &EventSubMessage::payload)};
  }
};

struct EventSubSession : json::Record<EventSubSession> {
  std::string id;
  std::string status;
  std::string connected_at;
  std::uint32_t keepalive_timeout_seconds = 0;
  std::optional<std::string> reconnect_url;

  static constexpr std::string_view json_name = "EventSubSession";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &EventSubSession::id), json::field("status", &EventSubSession::status),
                      json::field("connected_at", &EventSubSession::connected_at),
                      json::field("keepalive_timeout_seconds", &EventSubSession::keepalive_timeout_seconds),
                      json::field("reconnect_url", &EventSubSession::reconnect_url)};
  }
};

struct EventSubWelcomePayload : json::Record<EventSubWelcomePayload> {
  EventSubSession session;

  static constexpr std::string_view json_name = "EventSubWelcomePayload";
  static constexpr auto json_fields() { return std::tuple{json::field("session", &EventSubWelcomePayload::session)}; }
};

struct EventSubTransport : json::Record<EventSubTransport> {
  std::string method;
  std::optional<std::string> session_id;

  static constexpr std::string_view json_name = "EventSubTransport";
  static constexpr auto json_fields() {
    return std::tuple{json::field("method", &EventSubTransport::method),
                      json::field("session_id", &EventSubTransport::session_id)};
  }
};

struct EventSubSubscription : json::Record<EventSubSubscription> {
  std::string id;
  std::string status;
  std::string type;
  std::string version;
  Json condition;
  EventSubTransport transport;
  std::string created_at;
  std::uint32_t cost = 0;

  static constexpr std::string_view json_name = "EventSubSubscription";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &EventSubSubscription::id),
                      json::field("status", &EventSubSubscription::status),
                      json::field("type", &EventSubSubscription::type),
                      json::field("version", &EventSubSubscription::version),
                      json::field("condition", &EventSubSubscription::condition),
                      json::field("transport", &EventSubSubscription::transport),
                      json::field("created_at", &EventSubSubscription::created_at),
                      json::field("cost", &EventSubSubscription::cost)};
  }
};

struct EventSubNotificationPayload : json::Record<EventSubNotificationPayload> {
  EventSubSubscription subscription;
  Json event;  // read into the record of the subscription's type

  static constexpr std::string_view json_name = "EventSubNotificationPayload";
  static constexpr auto json_fields() {
    return std::tuple{json::field("subscription", &EventSubNotificationPayload::subscription),
                      json::field("event", &EventSubNotificationPayload::event)};
  }
};

// Written, never read: the body of a Helix subscription request.
struct EventSubTransportRequest {
  std::string method = "websocket";
  std::string session_id;
};

struct EventSubSubscriptionRequest {
  std::string type;
  std::string version;
  std::map<std::string, std::string> condition;  // written with its keys in ascending byte order
  EventSubTransportRequest transport;

  // Compact JSON: type, version, condition, transport {method, session_id}.
  std::string write_text() const;
};

}  // namespace lumisk
