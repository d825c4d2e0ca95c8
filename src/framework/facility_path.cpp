// Path helpers answered natively, so the page follows the platform's rules.
#include <glib.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

std::string normalize_path(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// Not inlined: g++ 12 then warns of a maybe-uninitialized string inside
// std::expected that is always initialised.
[[gnu::noinline]] std::expected<std::string, std::string> base_directory(const std::string& name,
                                                                         const std::string& identifier) {
  const auto app_dir = [&identifier](const char* base) { return (fs::path(base) / identifier).string(); };
  auto user_dir = [](GUserDirectory dir) -> std::expected<std::string, std::string> {
    const char* path = g_get_user_special_dir(dir);
    if (path == nullptr) return std::unexpected(std::string("unknown path"));
    return std::string(path);
  };
  if (name == "Home") return std::string(g_get_home_dir());
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "Data" || name == "LocalData") return std::string(g_get_user_data_dir());
  if (name == "Config") return std::string(g_get_user_config_dir());
  if (name == "Cache") return std::string(g_get_user_cache_dir());
  if (name == "AppData" || name == "AppLocalData") return app_dir(g_get_user_data_dir());
  if (name == "AppConfig") return app_dir(g_get_user_config_dir());
  if (name == "AppCache") return app_dir(g_get_user_cache_dir());
  if (name == "AppLog") return app_dir(g_get_user_data_dir()) + "/logs";
  if (name == "Desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "Audio") return user_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "Video") return user_dir(G_USER_DIRECTORY_VIDEOS);
  if (name == "Public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
  return std::unexpected("unknown base directory " + name);
}

CommandResult join(const std::vector<std::string>& parts, fs::path start) {
  for (const auto& part : parts) start /= part;
  return Json(normalize_path(start.string()));
}

CommandResult parent_of(const std::string& path) {
  auto parent = fs::path(normalize_path(path)).parent_path();
  if (parent.empty()) return command_error("Could not get parent path");
  return Json(parent.string());
}

CommandResult file_name_of(const std::string& path, const std::optional<std::string>& ext) {
  std::string base = fs::path(normalize_path(path)).filename().string();
  if (ext && !ext->empty() && base.ends_with(*ext)) base.resize(base.size() - ext->size());
  if (base.empty()) return command_error("Could not get file name");
  return Json(base);
}

CommandResult extension_of(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext.empty()) return command_error("Could not get extension");
  return Json(ext.substr(1));
}

class PathFacility : public Facility {
 public:
  std::string name() const override { return "path"; }
  std::expected<void, std::string> init(Application& application) override {
    m_identifier = application.config().identifier;
    return {};
  }

  std::vector<FacilityRow> rows() override {
    return {
        facility_command("join", [](std::vector<std::string> paths) { return join(paths, fs::path()); }, {"paths"}),
        facility_command("resolve", [](std::vector<std::string> paths) { return join(paths, fs::current_path()); },
                         {"paths"}),
        facility_command("resolve_directory",
                         [this](std::string directory, std::optional<std::string> path) -> CommandResult {
                           auto base = base_directory(directory, m_identifier);
                           if (!base) return std::unexpected(std::move(base.error()));
                           if (!path || path->empty()) return Json(*base);
                           return Json(normalize_path((fs::path(*base) / *path).string()));
                         },
                         {"directory", "path"}),
        facility_command("normalize", [](std::string path) -> CommandResult { return Json(normalize_path(path)); },
                         {"path"}),
        facility_command("is_absolute",
                         [](std::string path) -> CommandResult { return Json(fs::path(path).is_absolute()); },
                         {"path"}),
        facility_command("dirname", &parent_of, {"path"}),
        facility_command("basename", &file_name_of, {"path", "ext"}),
        facility_command("extname", &extension_of, {"path"}),
    };
  }

 private:
  std::string m_identifier;
};

}  // namespace

std::unique_ptr<Facility> make_path_facility() { return std::make_unique<PathFacility>(); }

}  // namespace lumisk::framework
