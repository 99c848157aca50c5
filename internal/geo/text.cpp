/*
 * Lower-cases ASCII A–Z only and leaves every other byte unchanged.
 */
#include "internal/geo/text.hpp"

namespace tarnwig::geo {

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tarnwig::geo
