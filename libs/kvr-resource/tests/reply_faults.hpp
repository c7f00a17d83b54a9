#pragma once
// A table of replies that must fail, each with the reader's exact text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvr_resource::testing {

struct FaultRow {
  const char* name;
  std::string text;
  std::string error;
};

template <class Read>
void expect_faults(Read read, const std::vector<FaultRow>& rows) {
  for (const auto& row : rows) {
    const auto r = read(row.text);
    ASSERT_FALSE(r.has_value()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
  }
}

}  // namespace kvr_resource::testing
