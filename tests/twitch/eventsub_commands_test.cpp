// The EventSub session commands where they reach no network: stopping with
// nothing held, the status without a manager, and a start without the
// application's client id.
#include <gtest/gtest.h>

#include "support/recording_sink.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "twitch/eventsub_test_support.h"

namespace lumisk {
namespace {

TEST(EventSubCommands, StoppingWithNothingHeldSendsNothingAndAnswersNull) {
  test::StdoutCapture out;
  test::TestApp app;
  for (int i = 0; i < 2; ++i) {
    auto answer = test::call_command(app.app, "stop_twitch_eventsub");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
  }
  EXPECT_EQ(out.count("[TwitchEventSub] Stopping EventSub connection..."), 2U);
  EXPECT_EQ(out.count("[TwitchEventSub] No EventSub manager to stop"), 2U);
  auto status = test::call_command(app.app, "get_twitch_eventsub_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, Json(false));
}

TEST(EventSubCommands, AStartWithoutTheClientIdSaysSoAndHoldsNothing) {
  test::TempDir folder;
  test::ScopedCwd cwd(folder.path());
  test::ScopedEnv id("TWITCH_CLIENT_ID", std::nullopt);
  test::ScopedEnv secret("TWITCH_CLIENT_SECRET", std::nullopt);
  test::StdoutCapture out;
  test::TestApp app;
  auto answer = test::call_command(app.app, "start_twitch_eventsub", {{"accessToken", "tok"}, {"userId", "U"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "Failed to create OAuth instance: TWITCH_CLIENT_ID not found in environment variables or compile-time "
            "constants");
  EXPECT_EQ(out.count("[TwitchEventSub] Starting connection to official Twitch EventSub"), 0U);
  auto held = app.app.state<Shared<std::optional<TwitchEventSubManager>>>();
  EXPECT_FALSE(held->with([](const auto& m) { return m.has_value(); }));
}

TEST(EventSubCommands, ArgumentsAreRequired) {
  test::TestApp app;
  auto answer = test::call_command(app.app, "start_twitch_eventsub", {{"accessToken", "tok"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("userId"), std::string::npos) << answer.value;
}

}  // namespace
}  // namespace lumisk
