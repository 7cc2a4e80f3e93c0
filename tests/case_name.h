#pragma once

// The cases of a parameterised test are a table of plain structs whose first
// member is `const char* name`, a phrase that says what happens:
//
//   INSTANTIATE_TEST_SUITE_P(cases, command_line_scan, testing::ValuesIn(scan_cases),
//                            case_name());

#include <string>

struct case_name {
  template <class param_info>
  std::string operator()(const param_info& info) const {
    return info.param.name;
  }
};
