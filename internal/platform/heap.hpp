// How the process's allocator holds memory across refreshes of thousands of boxes: one
// arena for every thread, and large blocks mapped on their own. Call first in main, before
// any thread starts; later calls do nothing. Where the allocator has no such settings it
// does nothing.
#pragma once

namespace tarnwig::platform {

// Applies the settings once for the process.
void TuneHeap();

}  // namespace tarnwig::platform
