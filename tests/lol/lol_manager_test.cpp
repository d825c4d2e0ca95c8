// One manager started, stopped and started again at once, in process: the
// first run's task must end at its next tick although the flag is set again.
#include <gtest/gtest.h>

#include <chrono>

#include "support/eventually.h"
#include "support/net_namespace.h"
#include "support/recording_sink.h"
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

}  // namespace
}  // namespace lumisk
