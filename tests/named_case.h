#pragma once

// The cases of a parameterised test are a table of structs that each start
// with their name:
//
//   struct scan_case : named_case { ... };
//   INSTANTIATE_TEST_SUITE_P(cases, command_line_scan, testing::ValuesIn(scan_cases),
//                            case_name());
//
// The name names the test, and it is what a failure shows of the case.

#include <ostream>
#include <string>

struct named_case {
  const char* name;
};

inline std::ostream& operator<<(std::ostream& os, const named_case& c) { return os << c.name; }

struct case_name {
  template <class param_info>
  std::string operator()(const param_info& info) const {
    return info.param.name;
  }
};
