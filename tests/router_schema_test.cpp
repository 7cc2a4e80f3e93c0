// The router's account schema, as scripts/account-schema makes it from the
// program's sources for the init script, the web page and the lab, holds
// the program's own limits: what the update datagram's fields take, and the
// intervals that the setting holds from the least that a run takes.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>

#include "settings/client_options.h"
#include "update/update_msg.h"

namespace {

// Each option's datatype, as the schema's lines "option:datatype[:default]"
// give it.
std::map<std::string, std::string> schema_types() {
  std::ifstream file(ROUTER_SCHEMA);
  std::map<std::string, std::string> types;
  for (std::string line; std::getline(file, line);) {
    const auto colon = line.find(':');
    const auto end = line.find(':', colon + 1);
    types[line.substr(0, colon)] =
        line.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
  }
  return types;
}

TEST(RouterSchema, TextLimitsAreTheDatagramFields) {
  const auto types = schema_types();
  const std::map<std::string, std::size_t> capacities = {
      {"login", login_capacity}, {"password", pass_capacity}, {"domain", domena_capacity}};
  for (const auto& [option, capacity] : capacities)
    EXPECT_EQ(types.at(option), "maxlength(" + std::to_string(capacity) + ")") << option;
}

TEST(RouterSchema, IntervalsAreTheProgramsFromItsLeast) {
  std::smatch range;
  const auto types = schema_types();
  const auto& interval = types.at("interval");
  ASSERT_TRUE(std::regex_search(interval, range, std::regex(R"(range\(([0-9]+),([0-9]+)\))")))
      << interval;
  EXPECT_EQ(range[1].str(), std::to_string(min_interval_minutes));
  EXPECT_EQ(range[2].str(),
            std::to_string(std::numeric_limits<decltype(client_options::interval_minutes)>::max()));
}

}  // namespace
