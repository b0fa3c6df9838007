// The routes document a fake peer program serves, read from its file.
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

namespace stand_in {

// The JSON object in the file; none, with a line on stderr, when the file
// cannot be read or holds no object (the program then exits with 66).
inline std::optional<nlohmann::json> read_routes(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto routes = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!in || !routes.is_object()) {
    std::fprintf(stderr, "cannot read routes from %s\n", path);
    return std::nullopt;
  }
  return routes;
}

} // namespace stand_in
