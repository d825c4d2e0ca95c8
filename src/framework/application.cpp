#include "framework/application.h"

#include "framework/application_impl.h"
#include "framework/facilities.h"
#include "framework/main_thread.h"

namespace lumisk::framework {

// ---- PageEventSink ----------------------------------------------------------

std::expected<void, std::string> PageEventSink::deliver(std::string_view event, std::string payload_json) {
  // The sink can go before the job comes due: it is held weakly until then.
  post_to_main([self = weak_from_this(), event = std::string(event), payload = std::move(payload_json)]() mutable {
    auto sink = self.lock();
    if (sink && sink->m_application != nullptr) sink->m_application->emit_to_page(std::move(event), std::move(payload));
  });
  return {};
}

std::expected<void, std::string> PageEventSink::deliver_all(std::span<EventText> events) {
  if (events.empty()) return {};
  std::vector<std::pair<std::string, std::string>> batch;
  batch.reserve(events.size());
  for (auto& [event, payload] : events) batch.emplace_back(std::string(event), std::move(payload));
  post_to_main([self = weak_from_this(), batch = std::move(batch)]() mutable {
    auto sink = self.lock();
    if (!sink || sink->m_application == nullptr) return;
    for (auto& [event, payload] : batch) sink->m_application->emit_to_page(std::move(event), std::move(payload));
  });
  return {};
}

void PageEventSink::attach(Application* application) { m_application = application; }

// ---- Application --------------------------------------------------------------

Application::Application(AppConfig config, AppHandle app, std::shared_ptr<PageEventSink> sink)
    : m_impl(std::make_unique<Impl>(std::move(config), std::move(app), std::move(sink))) {}

Application::~Application() {
  if (m_impl->sink) m_impl->sink->attach(nullptr);
  // No handler may call into the application once it is gone.
  m_impl->disconnect_signals();
}

void Application::add_facility(std::unique_ptr<Facility> facility) {
  m_impl->facilities.push_back(std::move(facility));
}

void Application::set_command_handler(CommandHandler handler) { m_impl->command_handler = std::move(handler); }
void Application::set_setup(SetupHook hook) { m_impl->setup = std::move(hook); }

std::expected<void, std::string> Application::run(int argc, char** argv, AutomationMode automation) {
  gtk_init(&argc, &argv);
  if (m_impl->sink) m_impl->sink->attach(this);
  for (auto& facility : builtin_facilities()) add_facility(std::move(facility));
  // The view asks for its page first: the web process starts meanwhile, and
  // nothing of the page can reach the facilities before the main loop runs.
  if (auto built = m_impl->build(automation); !built) {
    return std::unexpected("error while running application: " + built.error());
  }
  for (auto& facility : m_impl->facilities) {
    if (auto ok = facility->init(*this); !ok) {
      return std::unexpected("error while running application: " + ok.error());
    }
  }
  std::vector<Facility*> registered;
  for (auto& facility : m_impl->facilities) registered.push_back(facility.get());
  auto table = FacilityTable::build(registered, m_impl->config.granted_facilities);
  if (!table) return std::unexpected("error while running application: " + table.error());
  m_impl->facility_table.emplace(std::move(*table));
  if (m_impl->setup) {
    if (auto ok = m_impl->setup(*this); !ok) return std::unexpected("Failed to setup app: " + ok.error());
  }
  gtk_main();
  for (auto& facility : m_impl->facilities) facility->on_exit();
  return {};
}

void Application::emit_to_page(std::string event, std::string payload_json) {
  if (on_main_thread()) {
    m_impl->dispatch_event(event, std::move(payload_json));
    return;
  }
  m_impl->post_while_alive(
      [impl = m_impl.get(), event = std::move(event), payload = std::move(payload_json)]() mutable {
        impl->dispatch_event(event, std::move(payload));
      });
}

void Application::send_to_channel(std::uint64_t page, std::uint64_t channel, std::string payload_json,
                                  std::function<void()> taken) {
  m_impl->post_while_alive(
      [impl = m_impl.get(), page, channel, payload = std::move(payload_json), taken = std::move(taken)]() mutable {
        impl->deliver_channel(page, channel, std::move(payload), std::move(taken));
      });
}

std::uint64_t Application::page_generation() const { return m_impl->page->load(); }

const AppConfig& Application::config() const { return m_impl->config; }
const AppHandle& Application::app() const { return m_impl->app; }
GtkWindow* Application::window() const { return m_impl->window; }
WebKitWebView* Application::view() const { return m_impl->view; }
void Application::on_close_requested(std::function<void()> listener) {
  m_impl->close_listeners.push_back(std::move(listener));
}
void Application::request_close() {
  if (m_impl->window != nullptr) gtk_window_close(m_impl->window);
}
std::string Application::page_origin() const { return std::string(kOrigin); }

}  // namespace lumisk::framework
