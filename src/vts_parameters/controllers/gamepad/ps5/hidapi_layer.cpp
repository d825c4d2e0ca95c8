/*
 * Wraps hidapi's C handles and return codes in owned objects and std::expected. The factory
 * initialises the library before it hands out a layer, the layer opens devices, and each device
 * keeps its handle until it is destroyed. Failures carry hidapi's own text, or a fixed one when it
 * has none.
 */
#include <hidapi.h>

#include <cwchar>
#include <string>

#include "vts_parameters/controllers/gamepad/ps5/hid_layer.h"

namespace lumisk {
namespace {

// hidapi reports errors as wide texts.
std::string narrow(const wchar_t* text, std::string_view fallback) {
  if (text == nullptr || *text == L'\0') return std::string(fallback);
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  // Converts by the current C locale; a character that locale cannot express becomes '?'. The
  // state is reset then because a failed wcrtomb leaves it unspecified.
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    const std::size_t n = std::wcrtomb(buffer, *c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      state = {};
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : m_device(device) {}
  ~HidapiDevice() override { hid_close(m_device); }
  // A copy would close the same handle twice.
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::expected<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
    const int n = hid_read_timeout(m_device, buffer.data(), buffer.size(), timeout_ms);
    // Only negative results are errors; 0 passes through as a time-out, not a failure.
    if (n < 0) return std::unexpected(narrow(hid_error(m_device), "read error"));
    return static_cast<std::size_t>(n);
  }

 private:
  hid_device* m_device;
};

class HidapiLayer final : public HidLayer {
 public:
  std::expected<std::unique_ptr<HidDevice>, std::string> open(std::uint16_t vendor_id,
                                                              std::uint16_t product_id) override {
    // The null serial number accepts any unit with these ids. On failure there is no handle to
    // ask, so the error is read with a null device.
    hid_device* device = hid_open(vendor_id, product_id, nullptr);
    if (device == nullptr) return std::unexpected(narrow(hid_error(nullptr), "device not found"));
    return std::make_unique<HidapiDevice>(device);
  }
};

}  // namespace

std::expected<std::unique_ptr<HidLayer>, std::string> create_hidapi_layer() {
  // Safe to repeat: hidapi initialises once per process.
  if (hid_init() != 0) return std::unexpected(narrow(hid_error(nullptr), "initialisation failed"));
  return std::make_unique<HidapiLayer>();
}

}  // namespace lumisk
