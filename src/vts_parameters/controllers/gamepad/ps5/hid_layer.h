// What the PS5 motion reader needs of the HID layer: open one device by its
// USB ids and read input reports with a time-out. The hidapi (hidraw) layer
// is the real one; tests hand the reader a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace lumisk {

class HidDevice {
 public:
  virtual ~HidDevice() = default;  // closes the device
  // Reads one input report: the number of bytes, 0 when `timeout_ms` passed
  // without one, or the layer's error text.
  virtual std::expected<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
};

class HidLayer {
 public:
  virtual ~HidLayer() = default;
  // The first device with these ids, or the layer's error text.
  virtual std::expected<std::unique_ptr<HidDevice>, std::string> open(std::uint16_t vendor_id,
                                                                      std::uint16_t product_id) = 0;
};

// Initialises the layer, or fails with its error text.
using HidLayerFactory = std::function<std::expected<std::unique_ptr<HidLayer>, std::string>()>;

std::expected<std::unique_ptr<HidLayer>, std::string> create_hidapi_layer();

}  // namespace lumisk
