// Region labels for the wizard and the test that drops Azure's meta locations.
// Fixed data built once; read from any thread without locks.
#pragma once

#include <string>
#include <string_view>

namespace tarnwig::geo {

// "<display name> (<code>)" from the cloud's table, else "<name> (<code>)" when the name
// is set and differs from the code, else the code.
std::string FormatRegionDisplay(std::string_view cloud, std::string_view code, std::string_view name);

// True only for cloud "azure" and a location that names a geography, not a data centre
// (any case; also names ending in "stage", "euap" or "stg").
bool IsMetaLocation(std::string_view cloud, std::string_view location);

}  // namespace tarnwig::geo
