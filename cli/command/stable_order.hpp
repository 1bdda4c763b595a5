// The order std::stable_sort would give, without it: with libstdc++ 12 in C++23 it calls the
// deprecated std::get_temporary_buffer, which clang reports as an error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace command {

// The positions 0..n-1 ordered by keyOf(position), equal keys in position order.
template <class KeyOf>
std::vector<std::size_t> stableOrder(std::size_t n, KeyOf keyOf) {
  using Key = decltype(keyOf(std::size_t{}));
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.emplace_back(keyOf(i), i);
  std::sort(keys.begin(), keys.end());
  std::vector<std::size_t> order;
  order.reserve(n);
  for (const auto& key : keys) order.push_back(key.second);
  return order;
}

}  // namespace command
