#pragma once

#include <map>
#include <string>

#include "json/json.h"

namespace lumisk {

// The custom parameter controllers, by id.
struct CustomParameterControllerState {
  std::map<std::string, Json> controllers;
};

}  // namespace lumisk
