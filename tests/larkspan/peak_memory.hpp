// What a piece of work costs in peak memory, measured in a fresh child process of the test
// binary so that nothing the parent test (or an earlier test) touched is counted. The child is
// one of the binary's disabled tests: it records the peak before its work with maxRSSKiB() and
// ends with reportGrowth(); the parent runs it with measureInChild().
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "support/process.hpp"

namespace peakmem {

// The peak resident memory of this process image, in KiB (VmHWM). Not getrusage's ru_maxrss:
// that one keeps the peak of the image the process replaced, and a child spawned by a test
// binary starts with the parent's peak, which would hide any growth below it.
inline long maxRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// Printed by the child, read by the parent.
inline void reportGrowth(long beforeKiB) {
  std::printf("rss-growth-kib=%ld\n", maxRSSKiB() - beforeKiB);
}

// Runs the disabled test `name` ("Suite.DISABLED_Case") of this binary with `env`; the growth
// of its peak memory in KiB, or -1 (with the test failed) when it did not pass or report.
inline long measureInChild(const std::string& name, std::map<std::string, std::string> env) {
  testsupport::RunOptions opts;
  opts.env = std::move(env);
  auto r = testsupport::run("/proc/self/exe",
                            {"--gtest_filter=" + name, "--gtest_also_run_disabled_tests"}, opts);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  auto at = r.out.find("rss-growth-kib=");
  EXPECT_NE(at, std::string::npos) << r.out;
  if (r.exitCode != 0 || at == std::string::npos) return -1;
  return std::strtol(r.out.c_str() + at + 15, nullptr, 10);
}

}  // namespace peakmem
