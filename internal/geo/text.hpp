// Small ASCII text helpers shared by the geography tables.
#pragma once

#include <string>
#include <string_view>

namespace tarnwig::geo {

// ASCII lower case; other bytes unchanged.
std::string toLower(std::string_view s);

inline bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace tarnwig::geo
