/*
 * Checks the two region-label helpers with table-driven cases. FormatRegionDisplay falls back from
 * the cloud's table to the given name and then to the bare code. IsMetaLocation counts only
 * geography names under cloud "azure".
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/geo/display.hpp"

namespace tarnwig::geo {
namespace {

// An empty name, or one equal to the code, shows the code alone. The table lookup is
// case-sensitive on both cloud and code, so "Azure" falls back to the name and "EUROPE-WEST1"
// falls back to the bare code.
TEST(FormatRegionDisplay, TableThenNameThenCode) {
  struct Case {
    std::string cloud, code, name, want;
  };
  for (const auto& c : std::vector<Case>{
           {"gcp", "europe-west1", "europe-west1", "Belgium (europe-west1)"},
           {"azure", "swedencentral", "Sweden Central", "Gävle, Sweden (swedencentral)"},
           {"aws", "mx-central-1", "", "Querétaro, Mexico (mx-central-1)"},
           {"vultr", "mex", "Mexico City", "Mexico City, Mexico (mex)"},
           {"hetzner", "hil", "Hillsboro, OR", "Hillsboro, USA (hil)"},
           {"hetzner", "xyz1", "Somewhere", "Somewhere (xyz1)"},
           {"hetzner", "xyz1", "xyz1", "xyz1"},
           {"hetzner", "xyz1", "", "xyz1"},
           {"Azure", "eastus", "East US", "East US (eastus)"},  // table is keyed by the exact cloud
           {"gcp", "EUROPE-WEST1", "", "EUROPE-WEST1"},
       }) {
    // The streamed cloud and code name the case that failed.
    EXPECT_EQ(FormatRegionDisplay(c.cloud, c.code, c.name), c.want) << c.cloud << " " << c.code;
  }
}

// Names ending in "euap", "stg" or "stage" count in any letter case. An empty location, any other
// cloud, and "Azure" with a capital never count.
TEST(IsMetaLocation, OnlyAzureGeographies) {
  struct Case {
    std::string cloud, location;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"azure", "EastUS2EUAP", true},
           {"azure", "unitedstateseuap", true},
           {"azure", "Europe", true},
           {"azure", "uk", true},
           {"azure", "centraluseuap", true},
           {"azure", "southcentralusstg", true},
           {"azure", "brazilusstage", true},
           {"azure", "eastus", false},
           {"azure", "ukwest", false},
           {"azure", "", false},
           {"gcp", "global", false},
           {"Azure", "global", false},
       }) {
    EXPECT_EQ(IsMetaLocation(c.cloud, c.location), c.want) << c.cloud << " " << c.location;
  }
}

}  // namespace
}  // namespace tarnwig::geo
