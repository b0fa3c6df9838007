// dirudoz_load as the page gets it: the three stored law texts read and
// checked, written as the answer's JSON, and that answer parsed back as the
// bridge does. Exit 0 with the answer's size on stdout; 1 when nothing is
// stored.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/handbook/laws.h"

int main() {
  auto texts = brenvo::law_texts_load();
  if (!texts)
    return 1;
  const std::string answer = nlohmann::ordered_json(*texts).dump();
  auto parsed = nlohmann::json::parse(answer);
  size_t chars = 0;
  for (const auto& [key, value] : parsed.items())
    chars += value.get_ref<const std::string&>().size();
  std::printf("%zu %zu\n", answer.size(), chars);
  return 0;
}
