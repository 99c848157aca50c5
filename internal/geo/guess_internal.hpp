// The steps behind GetOrGuess and ApplyOverrides: the answer-cache key, the built-in
// verified places and the heuristic. Pure and safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/geo/geo.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::geo {

// "geo:guess:v4:<cloud>:<region lower-case>".
std::string cacheKey(std::string_view cloud, std::string_view region);

// The built-in verified places, parsed once on first use.
struct Overrides {
  std::string Version;
  std::map<std::string, Place> Places;  // "<cloud lower>:<region lower>"
  std::optional<Error> ParseError;      // set when the built-in document does not parse
};
const Overrides& loadOverrides();
// The document's version, known without parsing it.
std::string_view overridesVersion();

// The verified place of (cloud as given, region in any case), if the document lists it.
std::optional<Place> overrideGuess(std::string_view cloud, std::string_view region);

// Explicit rows, then keyword rules; always answers.
Place guessHeuristic(std::string_view cloud, std::string_view region, std::string_view hint);

// Place as stored in the cache: {"city": ..., "lat": ..., "lon": ...}.
std::string placeToJSON(const Place& p);
// Fails on text that is not such an object (missing keys stay at zero).
[[nodiscard]] Result<Place> placeFromJSON(const std::string& text);

}  // namespace tarnwig::geo
