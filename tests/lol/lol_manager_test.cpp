// One manager started, stopped and started again, in process: the first
// run's task must end although the flag is set again, and each run's
// connection to the game must end with its run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/eventually.h"
#include "support/fake_lol_game.h"
#include "support/net_namespace.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "vts_parameters/controllers/lol/lol_manager.h"

namespace lumisk {
namespace {

TEST(LoLManager, RestartedManagerKeepsOnePoller) {
  if (auto why = test::NetNamespace::unavailable()) GTEST_SKIP() << *why;
  // The game's address is fixed: the application's threads are made inside a
  // private network namespace (threads keep the namespace of the thread that
  // made them), where nothing answers on it, whatever the machine runs.
  const test::NetNamespace ns("127.0.0.1 localhost\n");
  ns.run_inside([] {
    test::TestApp t;
    auto manager = LoLManager::create(t.app);
    ASSERT_TRUE(manager) << manager.error();
    // Every poll is a quick refusal, and polling stays at one poll per run
    // every 5 s.
    manager->start_monitoring();
    manager->stop_monitoring();
    manager->start_monitoring();
    EXPECT_TRUE(manager->is_monitoring());
    // At most one poll of the first run, at once; then only the second run's.
    ASSERT_EQ(t.sink->wait_for(std::string(kLoLStatusEvent), 3).size(), 3u);
    test::quiet_period(std::chrono::milliseconds(1500));
    EXPECT_EQ(t.sink->named(kLoLStatusEvent).size(), 3u);
    manager->stop_monitoring();
    EXPECT_FALSE(manager->is_monitoring());
  });
}

// A stop ends the task's connection to the game, whether the task polls
// fast (an answering game) or slow (a game that answers 404 keeps the
// connection), and a start after it polls on a new one: never two at once.
TEST(LoLManager, StopClosesTheConnectionAndARestartOpensAnother) {
  if (auto why = test::NetNamespace::unavailable()) GTEST_SKIP() << *why;
  const test::NetNamespace ns("127.0.0.1 localhost\n");
  const test::TestCa ca;
  const test::TempDir folder;
  const auto anchor = folder.path() / "game-ca.pem";
  std::ofstream(anchor) << ca.certificate_pem();
  const test::ScopedEnv trusted(kLoLCaFileVariable, anchor.string());
  ns.run_inside([&] {
    test::FakeLoLGame game(ca, R"({"activePlayer":{"championName":"Lux","level":9},"gameData":{"gameTime":61.5}})");
    test::TestApp t;
    auto manager = LoLManager::create(t.app);
    ASSERT_TRUE(manager) << manager.error();
    const auto at_most_one_open = [&] { return game.open_connections() <= 1; };

    manager->start_monitoring();
    ASSERT_EQ(t.sink->wait_for(kLoLDataEvent, 3).size(), 3u);
    EXPECT_TRUE(at_most_one_open());
    manager->stop_monitoring();
    EXPECT_TRUE(test::eventually([&] { return game.open_connections() == 0; })) << "fast polling";
    const auto first_run = game.connections();

    game.set(test::FakeLoLGame::Mode::NotFound);
    const auto statuses = t.sink->named(kLoLStatusEvent).size();
    manager->start_monitoring();
    ASSERT_EQ(t.sink->wait_for(kLoLStatusEvent, statuses + 1).size(), statuses + 1);
    EXPECT_GT(game.connections(), first_run);
    EXPECT_TRUE(at_most_one_open());
    manager->stop_monitoring();
    EXPECT_TRUE(test::eventually([&] { return game.open_connections() == 0; })) << "slow polling";
    EXPECT_GE(game.requests(), 4u);
  });
}

}  // namespace
}  // namespace lumisk
