#pragma once
// Log lines compared with patterns: '#' stands for a decimal number, '~' for the received bytes of a
// connect loop ("79 1F "); everything else is literal.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

inline bool LineMatches(const std::string& line, const std::string& pattern) {
  std::string re;
  for (const char c : pattern) {
    if (c == '#') re += "[0-9]+";
    else if (c == '~') re += "([0-9A-F]{2} )*";
    else if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) re += std::string("\\") + c;
    else re += c;
  }
  return std::regex_match(line, std::regex(re));
}

inline void ExpectLines(const std::vector<std::string>& log, const std::vector<std::string>& patterns) {
  ASSERT_EQ(log.size(), patterns.size()) << ::testing::PrintToString(log);
  for (size_t i = 0; i < log.size(); ++i)
    EXPECT_TRUE(LineMatches(log[i], patterns[i])) << log[i] << " / " << patterns[i];
}

inline bool HasLine(const std::vector<std::string>& log, const std::string& pattern) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return LineMatches(l, pattern); });
}
