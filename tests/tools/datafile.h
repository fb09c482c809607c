// Reading the generated data files in the tests.
#pragma once
#include <string>
#include <vector>

#include "platform/files.h"

// The generated file of that name in the build tree, or "" when missing.
inline std::string generatedfile(const std::string& name) {
  std::string data;
  if (!platform_readwhole((std::string(ZELVAR_BINARY_DIR) + "/datafiles/" + name).c_str(), data)) return "";
  return data;
}

// The lines of a text (without their "\n").
inline std::vector<std::string> textlines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}
