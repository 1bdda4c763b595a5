// A shell `app` whose environment is a map and whose configuration folder is a fresh temporary
// one, for tests of credentials and of the configuration file.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app.hpp"
#include "support/process.hpp"

namespace configtest {

struct Fixture {
  testsupport::TempDir dir;
  std::map<std::string, std::string> vars;
  larkspan::cli::app a;
  Fixture() {
    vars["LARKSPAN_CONFIG_DIR"] = dir.path();
    a.env = [this](std::string_view k) {
      auto it = vars.find(std::string(k));
      return it == vars.end() ? std::string() : it->second;
    };
  }
  std::string file() const { return dir.path() + "/config.json"; }
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  std::string read() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace configtest
