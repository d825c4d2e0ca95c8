// One manager started, stopped and started again at once, in process: the
// first run's task must end at its next tick although the flag is set again.
#include <gtest/gtest.h>

#include <chrono>

#include "support/eventually.h"
#include "support/recording_sink.h"
#include "vts_parameters/controllers/lol/lol_manager.h"

namespace lumisk {
namespace {

TEST(LoLManager, RestartedManagerKeepsOnePoller) {
  test::TestApp t;
  auto manager = LoLManager::create(t.app);
  ASSERT_TRUE(manager) << manager.error();
  // Nothing answers on the game's address: every poll is a quick refusal,
  // and polling stays at one poll per run every 5 s.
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
}

}  // namespace
}  // namespace lumisk
