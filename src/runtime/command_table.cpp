#include "runtime/command_table.h"

#include <boost/asio/co_spawn.hpp>

#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {

std::expected<CallArgs, std::string> read_call_args(std::string text) {
  CallArgs out;
  if (text.empty()) return out;
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->is_object()) {
    out.args = std::move(*parsed);
    out.text = std::move(text);
  }
  return out;
}
namespace command_detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

const Json* find_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

void answer(Call& call, CommandResult result) {
  auto reply = std::move(call.reply);
  if (!reply) return;
  if (result) {
    reply(CommandAnswer{true, std::move(*result)});
  } else {
    reply(CommandAnswer{false, Json(std::move(result.error()))});
  }
}

void spawn_task(const AppHandle& app, Call&& call, std::function<CommandTask(Call&)> start) {
  auto owned = std::make_shared<Call>(std::move(call));
  boost::asio::co_spawn(
      app.runtime().executor(),
      [owned, start = std::move(start)]() -> boost::asio::awaitable<void> {
        CommandResult result;
        try {
          result = co_await start(*owned);
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(e.what()));
        }
        answer(*owned, std::move(result));
      },
      spawn_logged("[CommandTable] Command " + owned->name));
}

}  // namespace command_detail

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandTable::CommandTable(std::vector<CommandRow> rows) : m_rows(std::move(rows)) {
  m_index.reserve(m_rows.size());
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (!m_index.emplace(m_rows[i].name, i).second) {
      throw std::logic_error("command registered twice: " + m_rows[i].name);
    }
  }
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &m_rows[it->second];
}

bool CommandTable::dispatch(const AppHandle& app, Call& call) const {
  const CommandRow* row = find(call.name);
  if (row == nullptr) return false;
  row->run(app, std::move(call));
  return true;
}

void CommandTable::dispatch_or_reject(const AppHandle& app, Call& call) const {
  if (dispatch(app, call)) return;
  command_detail::answer(call, std::unexpected(command_not_found(call.name)));
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(m_rows.size());
  for (const auto& row : m_rows) out.push_back(row.name);
  return out;
}

}  // namespace lumisk
