// The EventSub message records: what the strict reader accepts, what it
// refuses and with which words, and the subscription request body.
#include "twitch/eventsub/eventsub_messages.h"
#include "support/row_name.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisk {
namespace {

// Feeds literal JSON to the EventSub readers and compares the result, or the exact error words,
// with what each case expects. Whole messages go in as raw text, so most of their expected errors
// end in a line and column. Payloads are parsed into a Json value first, and their errors carry no
// position. The table-driven tests treat an empty expected error as "must read"; the standalone
// tests cover deep nesting, repeated keys, costs and the written request. The metadata text below
// is 108 characters long, and expected columns such as 120 and 247 depend on that length.
constexpr std::string_view kMetadata =
    R"("metadata":{"message_id":"m1","message_type":"session_keepalive","message_timestamp":"2023-07-19T10:11:12Z"})";

// The metadata argument is a whole key-value pair, while the payload is only a value. With
// kMetadata the payload starts at column 121: one brace, 108 characters of metadata, then the 11
// characters of the payload key with its comma and colon. In the Level128Refused row, 127 opening
// brackets therefore end at column 247, the column its error names.
std::string message(std::string_view metadata, std::string_view payload) {
  return "{" + std::string(metadata) + R"(,"payload":)" + std::string(payload) + "}";
}

// Gives balanced brackets, so the text is well-formed at any depth and a refusal can only come
// from the nesting; a depth of 2 gives [[]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The error is compared whole, including its column, so changing a row's text usually means
// recounting. In MetadataTwice the first copy ends at column 109 and the comma is 110, so the
// second ten-character key closes at column 120.
struct MessageRow {
  std::string name;
  std::string text;
  std::string error;  // empty: reads
};

class EventSubMessageText : public testing::TestWithParam<MessageRow> {};

// The row name plays no part in the check; it only labels the case in the test output.
TEST_P(EventSubMessageText, ReadsOrRefusesWithItsWords) {
  const auto& row = GetParam();
  auto read = EventSubMessage::read_json_text(row.text);
  if (row.error.empty()) {
    ASSERT_TRUE(read.has_value()) << read.error();
  } else {
    // Must be fatal: the next line reads the error, which is there only when the read was refused.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), row.error);
  }
}

// "metadata" at level 2, so the payload's own value starts at level 2 too:
// 126 nested arrays reach level 127, 127 reach level 128.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventSubMessageText,
    testing::Values(
        MessageRow{"KeepaliveWithoutSubscriptionFields", message(kMetadata, "{}"), ""},
        MessageRow{"SubscriptionFieldsNull",
                   message(R"("metadata":{"message_id":"m","message_type":"t","message_timestamp":"x",)"
                           R"("subscription_type":null,"subscription_version":null})",
                           "{}"),
                   ""},
        MessageRow{"PayloadNull", message(kMetadata, "null"), ""},
        MessageRow{"UnknownKeysAnywhere",
                   R"({"extra":{"deep":[1,2,{"x":null}]},"metadata":{"message_id":"m","message_type":"t",)"
                   R"("message_timestamp":"x","retry":3},"payload":{}})",
                   ""},
        MessageRow{"MetadataTwice", "{" + std::string(kMetadata) + "," + std::string(kMetadata) + R"(,"payload":{}})",
                   "duplicate field `metadata` at line 1 column 120"},
        MessageRow{"KeyInOtherCase",
                   R"({"Metadata":{"message_id":"m","message_type":"t","message_timestamp":"x"},"payload":{}})",
                   "missing field `metadata` at line 1 column 87"},
        MessageRow{"BothMissing", "{}", "missing field `metadata` at line 1 column 2"},
        MessageRow{"NotJson", "hello", "expected value at line 1 column 1"},
        MessageRow{"MessageIdNumber",
                   message(R"("metadata":{"message_id":7,"message_type":"t","message_timestamp":"x"})", "{}"),
                   "invalid type: integer `7`, expected a string at line 1 column 27"},
        MessageRow{"Level127Reads", message(kMetadata, nested_arrays(126)), ""},
        MessageRow{"Level128Refused", message(kMetadata, nested_arrays(127)),
                   "recursion limit exceeded at line 1 column 247"},
        MessageRow{"DeepUndeclaredValueSkipped",
                   R"({"junk":)" + nested_arrays(200000) + "," + std::string(kMetadata) + R"(,"payload":{}})", ""}),
    test::RowName{});

// The same 200000 levels are accepted under an undeclared top-level key in the table above, so the
// depth limit applies to the payload value and not to a value that is skipped.
TEST(EventSubMessageText, ADeepArrayInsideThePayloadIsRefusedNotACrash) {
  auto read = EventSubMessage::read_json_text(message(kMetadata, R"({"event":{"x":)" + nested_arrays(200000) + "}}"));
  ASSERT_FALSE(read.has_value());
  // Only the start is compared, which leaves the line and column free to change.
  EXPECT_TRUE(read.error().starts_with("recursion limit exceeded")) << read.error();
}

// The session may also be written as an array, matched by position: id, status, connected_at,
// keepalive_timeout_seconds, reconnect_url. All five places must be filled, so a null
// reconnect_url reads but leaving it off is refused as length 4.
struct PayloadRow {
  std::string name;
  std::string payload;  // JSON text of the welcome payload
  std::string error;    // empty: reads
};

class EventSubWelcome : public testing::TestWithParam<PayloadRow> {};

// The keepalive rows pin two wordings: -1 is an integer outside the u32 range and gives "invalid
// value", while 1.5 and null are of the wrong kind and give "invalid type".
TEST_P(EventSubWelcome, ReadsOrRefusesWithItsWords) {
  const auto& row = GetParam();
  // The row's payload has to be well-formed JSON, since the parsed value goes straight to the
  // reader and only the reader's own refusals are compared.
  auto read = EventSubWelcomePayload::read_json(Json::parse(row.payload));
  if (row.error.empty()) {
    ASSERT_TRUE(read.has_value()) << read.error();
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventSubWelcome,
    testing::Values(
        PayloadRow{"ReconnectUrlNull",
                   R"({"session":{"id":"S1","status":"connected","connected_at":"t","keepalive_timeout_seconds":10,)"
                   R"("reconnect_url":null}})",
                   ""},
        PayloadRow{
            "KeepaliveNull",
            R"({"session":{"id":"S1","status":"connected","connected_at":"t","keepalive_timeout_seconds":null}})",
            "invalid type: null, expected u32"},
        PayloadRow{"KeepaliveNegative",
                   R"({"session":{"id":"S1","status":"c","connected_at":"t","keepalive_timeout_seconds":-1}})",
                   "invalid value: integer `-1`, expected u32"},
        PayloadRow{"KeepaliveFraction",
                   R"({"session":{"id":"S1","status":"c","connected_at":"t","keepalive_timeout_seconds":1.5}})",
                   "invalid type: floating point `1.5`, expected u32"},
        PayloadRow{"SessionWithoutId",
                   R"({"session":{"status":"c","connected_at":"t","keepalive_timeout_seconds":10}})",
                   "missing field `id`"},
        PayloadRow{"SessionAsArray", R"({"session":["S1","connected","t",10,null]})", ""},
        PayloadRow{"SessionArrayTooShort", R"({"session":["S1","connected","t",10]})",
                   "invalid length 4, expected struct EventSubSession with 5 elements"},
        PayloadRow{"SessionArrayTooLong", R"({"session":["S1","connected","t",10,null,1]})",
                   "invalid length 6, expected fewer elements in array"},
        PayloadRow{"EmptyArray", "[]", "invalid length 0, expected struct EventSubWelcomePayload with 1 element"},
        PayloadRow{"Null", "null", "invalid type: null, expected struct EventSubWelcomePayload"}),
    test::RowName{});

// A repeated id inside an already parsed payload is accepted, unlike the repeated metadata key
// that the text reader refuses.
TEST(EventSubNotificationPayloadRead, TakesTheLastOfARepeatedKeyAndNamesWrongCosts) {
  // COST stands unquoted, so this is not valid JSON until with_cost replaces it; that lets a
  // number of any form be put in.
  const std::string subscription = R"({"id":"a","id":"b","status":"enabled","type":"channel.follow","version":"2",)"
                                   R"("condition":{},"transport":{"method":"websocket"},"created_at":"t","cost":COST})";
  auto with_cost = [&](std::string_view cost) {
    // Works on a copy, so the placeholder is still there for the next call.
    std::string text = subscription;
    // The search is case-sensitive and passes over the lowercase "cost" key; 4 is the length of
    // the placeholder.
    text.replace(text.find("COST"), 4, cost);
    return EventSubNotificationPayload::read_json(Json::parse(R"({"subscription":)" + text + R"(,"event":{}})"));
  };
  auto read = with_cost("0");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->subscription.id, "b");
  // The transport above has no session_id, and that reads as an empty optional and not as an
  // error.
  EXPECT_FALSE(read->subscription.transport.session_id.has_value());
  EXPECT_EQ(with_cost("1.5").error(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(with_cost("-1").error(), "invalid value: integer `-1`, expected u32");
  // Writes the subscription just read back to JSON and feeds it in again without an event. The
  // error must name the event, so the written form has to get through the reader without an
  // earlier complaint.
  EXPECT_EQ(EventSubNotificationPayload::read_json(
                Json::parse(R"({"subscription":)" + with_cost("0")->subscription.write_json().dump() + "}"))
                .error(),
            "missing field `event`");
}

// Compares the whole text, so spacing, escaping and key order all count. Only the condition keys
// are sorted; the outer keys stay in the order type, version, condition, transport.
TEST(EventSubSubscriptionRequestWrite, IsCompactWithTheConditionKeysSorted) {
  EventSubSubscriptionRequest request;
  request.type = "channel.chat.message";
  request.version = "1";
  // Given in reverse of the expected order, so the sorting shows, and with quotes inside a value
  // so that escaping is covered too.
  request.condition = {{"user_id", "U \"1\""}, {"broadcaster_user_id", "U"}};
  // The method is not set here, yet the expected text contains "websocket", so a request must
  // carry it without the caller's help.
  request.transport.session_id = "S1";
  EXPECT_EQ(
      request.write_text(),
      R"({"type":"channel.chat.message","version":"1","condition":{"broadcaster_user_id":"U","user_id":"U \"1\""},)"
      R"("transport":{"method":"websocket","session_id":"S1"}})");
}

}  // namespace
}  // namespace lumisk
