#pragma once

#include <string>

#include <gtest/gtest.h>

namespace lumisk::test {

// Names each test of a parameterised suite after its row's `name`.
struct RowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace lumisk::test
