#pragma once
// Maps keyed by data from remote documents. Lookups take a string_view without allocating.

#include <functional>
#include <map>
#include <string>

namespace kvr_core {

template <class T>
using TextMap = std::map<std::string, T, std::less<>>;

}  // namespace kvr_core
