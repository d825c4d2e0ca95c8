#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

Shortcut key(std::string k) { return Shortcut{false, false, false, false, std::move(k)}; }
Shortcut ctrl(std::string k) { return Shortcut{false, true, false, false, std::move(k)}; }
Shortcut ctrl_shift(std::string k) { return Shortcut{false, true, false, true, std::move(k)}; }
Shortcut shift(std::string k) { return Shortcut{false, false, false, true, std::move(k)}; }

std::string js_bool(bool b) { return b ? "true" : "false"; }

class ShortcutFacility : public Facility {
 public:
  explicit ShortcutFacility(std::string script) : m_script(std::move(script)) {}
  std::string name() const override { return "prevent-default"; }
  std::vector<std::string> page_scripts() const override { return {m_script}; }

 private:
  std::string m_script;
};

}  // namespace

std::vector<Shortcut> shortcuts_of(ShortcutCategory category) {
  switch (category) {
    case ShortcutCategory::Find:
      return {key("F3"), ctrl("F"), ctrl("G"), ctrl_shift("G")};
    case ShortcutCategory::CaretBrowsing:
      return {key("F7")};
    case ShortcutCategory::Downloads:
      return {ctrl("J")};
    case ShortcutCategory::FocusMove:
      return {shift("Tab")};
    case ShortcutCategory::Reload:
      return {key("F5"), ctrl("F5"), shift("F5"), ctrl("R"), ctrl_shift("R")};
    case ShortcutCategory::ViewSource:
      return {ctrl("U")};
    case ShortcutCategory::OpenFile:
      return {ctrl("O")};
    case ShortcutCategory::Print:
      return {ctrl("P"), ctrl_shift("P")};
    case ShortcutCategory::ContextMenu:
      return {};
    case ShortcutCategory::DevTools:
      return {ctrl_shift("I")};
  }
  return {};
}

std::string shortcut_suppression_script(const std::vector<Shortcut>& shortcuts, bool context_menu) {
  std::string list;
  for (const auto& s : shortcuts) {
    if (!list.empty()) list += ",";
    Json k = s.key;
    list += "[" + js_bool(s.alt) + "," + js_bool(s.ctrl) + "," + js_bool(s.meta) + "," + js_bool(s.shift) + "," +
            json::dump(k) + "]";
  }
  // Modifiers not named must be up; keys compare lower-cased, so Caps Lock
  // does not matter.
  std::string script = "(function () {\n  const shortcuts = [" + list + "];\n" +
                       R"JS(  for (const [alt, ctrl, meta, shift, key] of shortcuts) {
    const wanted = key.toLowerCase();
    window.addEventListener('keydown', (event) => {
      if (event.altKey === alt && event.ctrlKey === ctrl && event.metaKey === meta &&
          event.shiftKey === shift && typeof event.key === 'string' && event.key.toLowerCase() === wanted) {
        event.preventDefault();
      }
    });
  }
)JS";
  if (context_menu) script += "  window.addEventListener('contextmenu', (event) => event.preventDefault());\n";
  script += "})();";
  return script;
}

std::unique_ptr<Facility> make_shortcut_facility(const std::vector<ShortcutCategory>& suppressed) {
  std::vector<Shortcut> shortcuts;
  bool context_menu = false;
  for (auto category : suppressed) {
    if (category == ShortcutCategory::ContextMenu) context_menu = true;
    for (auto& s : shortcuts_of(category)) shortcuts.push_back(std::move(s));
  }
  return std::make_unique<ShortcutFacility>(shortcut_suppression_script(shortcuts, context_menu));
}

}  // namespace lumisk::framework
