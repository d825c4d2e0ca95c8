#include <filesystem>

#include "framework/acl.h"
#include "framework/application.h"
#include "framework/facilities.h"
#include "platform/desktop_opener.h"
#include "platform/process_spawn.h"
#include "runtime/fs_scope.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

class OpenerFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override {
    // Links to other origins that would open a new window go to the desktop's browser.
    return {R"JS((function () {
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : (event.target && event.target.parentElement);
    const anchor = start ? start.closest('a') : null;
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(anchor.href); } catch (e) { return; }
    if (url.origin === window.location.origin) return;
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    window.__LUMISK_IPC__.invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error(e));
  });
})();)JS"};
  }

  std::vector<FacilityRow> rows() override {
    return {
        // Finding and starting the opener looks through PATH, which may
        // name a stalled mount: on the blocking pool, off the window's thread.
        facility_command("open_url",
                         [this](FacilityCall& call, std::string url, std::optional<std::string> with) {
                           FacilityReply reply = call.take_reply();
                           if (auto refused = check_url(url, with)) return reply(to_answer(std::move(*refused)));
                           m_application->app().runtime().blocking_pool().post(
                               [url = std::move(url), reply = std::move(reply)]() mutable {
                                 answer_from(reply, [&] { return open_url(url); });
                               });
                         },
                         {"url", "with"}),
        // The scope check resolves the path on the disk, which may stall: on
        // the path pool, like the fs facility's reads.
        facility_command("reveal_item_in_dir",
                         [this](FacilityCall& call, std::string path) {
                           FacilityReply reply = call.take_reply();
                           m_application->app().runtime().path_pool().post(
                               path,
                               [scope = &m_application->app().fs_scope(), path, reply]() -> PathPool::Delivery {
                                 CommandResult result = reveal(*scope, path);
                                 return [reply, result = std::move(result)]() mutable {
                                   reply(to_answer(std::move(result)));
                                 };
                               },
                               [reply, path](std::string why) {
                                 reply(to_answer(command_error(fmt::format("Failed to reveal {}: {}", path, why))));
                               });
                         },
                         {"path"}),
    };
  }

 private:
  // The refusal of a url the page may not open; none for one it may.
  std::optional<CommandResult> check_url(const std::string& url, const std::optional<std::string>& with) const {
    // A program of the caller's choice would run any executable with any
    // argument the allow-list lets through: urls open in the desktop's own.
    if (with) {
      return command_error(fmt::format(
          "Not allowed to open url {} with {}: urls open only in the desktop's default program", url, *with));
    }
    for (const auto& pattern : m_application->config().opener_url_patterns) {
      if (glob_match(pattern, url)) return std::nullopt;
    }
    return command_error(fmt::format("Not allowed to open url {}", url));
  }

  static CommandResult open_url(const std::string& url) {
    // The program's one desktop opener, the one the open_url command uses.
    if (!open_url_detached(url)) {
      return command_error(fmt::format("Failed to open url {}: no desktop opener could be started", url));
    }
    return ok_null();
  }

  // The scope outlives the pool's jobs, the facility does not.
  static CommandResult reveal(const FsScope& scope, const std::string& path) {
    if (!scope.is_allowed(path)) {
      return command_error(fmt::format("Not allowed to open path {}", path));
    }
    const auto folder = std::filesystem::path(path).parent_path().string();
    if (!spawn_child({"xdg-open", folder})) return command_error(fmt::format("Failed to reveal {}", path));
    return ok_null();
  }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }

}  // namespace lumisk::framework
