// Test helper: a throw-away home folder with files written into it.
#pragma once

#include "internal/platform/testing.hpp"

namespace tarnwig::ssh {

using TempHome = platform::TempDir;

}  // namespace tarnwig::ssh
