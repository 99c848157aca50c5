// Small text helpers shared by the geography tables.
#pragma once

#include <string_view>

namespace tarnwig::geo {

inline bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace tarnwig::geo
