#pragma once
// What every fuzz target asserts beyond "no crash": a document that reads also survives the
// cache road and its own written text unchanged.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define KVR_FUZZ_CHECK(cond)                                             \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                      \
    }                                                                    \
  } while (false)

inline std::string_view fuzz_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
