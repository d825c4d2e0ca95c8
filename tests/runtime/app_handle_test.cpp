#include "runtime/app_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"
#include "support/eventually.h"

namespace lumisk {
namespace {

class Recorder : public EventSink {
 public:
  std::expected<void, std::string> deliver(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

TEST(AppHandle, EmitsKeepPerThreadOrder) {
  auto sink = std::make_shared<Recorder>();
  AppHandle app({std::filesystem::temp_directory_path(), sink, 1});
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(app.emit("e" + std::to_string(t), Json{{"i", i}}).has_value());
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, int> next;
  for (const auto& [name, payload] : sink->events()) {
    EXPECT_EQ(Json::parse(payload)["i"].get<int>(), next[name]++);
  }
  EXPECT_EQ(sink->events().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(AppHandle, TheLastHandleMayBeDroppedByATaskOnTheRuntime) {
  // A task that outlives every other handle ends the application on one of
  // the runtime's own threads (a worker, or the pollers' thread in every
  // other round): the runtime must outlive the handler that thread is still
  // running.
  // Shared with the tasks, and waited for to the last: a task still running
  // when the test ends must not write into its finished frame.
  constexpr int kRounds = 20;
  auto dropped = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < kRounds; ++round) {
    AppHandle app(AppHandle::Options{{}, nullptr, 2});
    auto executor = round % 2 == 0 ? app.runtime().executor() : app.runtime().ticker_executor();
    asio::co_spawn(
        executor,
        [app, dropped]() mutable -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
          dropped->fetch_add(1);
        },
        asio::detached);
  }
  test::eventually([&] { return dropped->load() == kRounds; });
  EXPECT_EQ(dropped->load(), kRounds);
}

TEST(AppHandle, EmitWithoutSinkIsAnError) {
  AppHandle app({std::filesystem::temp_directory_path(), nullptr, 1});
  auto result = app.emit("x", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no event sink");
}

TEST(AppHandle, PayloadWithInvalidUtf8IsWrittenNotThrown) {
  auto sink = std::make_shared<Recorder>();
  AppHandle app({std::filesystem::temp_directory_path(), sink, 1});
  ASSERT_TRUE(app.emit("chat", Json{{"text", std::string("a\xff") + "b"}}).has_value());
  EXPECT_EQ(sink->events().at(0).second,
            "{\"text\":\"a\xEF\xBF\xBD"
            "b\"}");
}

// A sink that has no batch of its own gets the events one by one, in their
// order; a refused one does not stop the rest, and the first refusal is
// the answer.
class Refusing : public Recorder {
 public:
  std::expected<void, std::string> deliver(std::string_view event, std::string payload) override {
    if (event.starts_with("bad")) return std::unexpected("refused " + std::string(event));
    return Recorder::deliver(event, std::move(payload));
  }
};

TEST(AppHandle, EventsEmittedTogetherArriveInOrder) {
  auto sink = std::make_shared<Refusing>();
  AppHandle app({std::filesystem::temp_directory_path(), sink, 1});
  std::array<EventText, 2> both{EventText{"level", "1"}, EventText{"inject", R"({"a":2})"}};
  ASSERT_TRUE(app.emit_texts(both).has_value());
  std::array<EventText, 4> refused{EventText{"one", "3"}, EventText{"bad-1", "4"}, EventText{"bad-2", "5"},
                                   EventText{"two", "6"}};
  const auto answer = app.emit_texts(refused);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "refused bad-1");
  EXPECT_TRUE(app.emit_texts({}).has_value());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"level", "1"}, {"inject", R"({"a":2})"}, {"one", "3"}, {"two", "6"}};
  EXPECT_EQ(sink->events(), expected);

  AppHandle without({std::filesystem::temp_directory_path(), nullptr, 1});
  const auto none = without.emit_texts(both);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no event sink");
}

TEST(AppHandle, DataDirFollowsXdgDataHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-example", 1);
  EXPECT_EQ(default_data_dir(), std::filesystem::path("/tmp/xdg-example/com.desk-app.lumisk"));
}

}  // namespace
}  // namespace lumisk
