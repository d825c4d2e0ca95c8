// Positions and sizes as the page reads them: {x, y} and {width, height} in
// physical pixels.
#pragma once

#include "json/json.h"

namespace lumisk::framework {

inline Json position_json(int x, int y) {
  Json out = Json::object();
  out["x"] = x;
  out["y"] = y;
  return out;
}

inline Json size_json(int width, int height) {
  Json out = Json::object();
  out["width"] = width;
  out["height"] = height;
  return out;
}

}  // namespace lumisk::framework
