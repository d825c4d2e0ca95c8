// What the program tells the framework: its identity, its one window, the
// content security policy and the grants of the page. Fixed at build time.
#pragma once

#include <string>
#include <vector>

namespace lumisk::framework {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string identifier;  // also the folder of the persistent web data
  std::string product_name;
  std::string version;
  std::string description;
  WindowConfig window;
  std::vector<CspDirective> csp;
  // The grant rule of the window's local page: every command of these
  // facilities ("fs", "window", ...), and nothing else.
  std::vector<std::string> granted_facilities;
  // URL patterns ("https://*") the opener accepts.
  std::vector<std::string> opener_url_patterns;
  // Square RGBA window icon.
  int icon_size = 0;
  std::vector<unsigned char> icon_rgba;
};

}  // namespace lumisk::framework
