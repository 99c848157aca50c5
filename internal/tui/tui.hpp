// The whole widget layer in one include.
#pragma once

#include "internal/tui/application.hpp"
#include "internal/tui/color.hpp"
#include "internal/tui/event.hpp"
#include "internal/tui/form.hpp"
#include "internal/tui/frame.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/list.hpp"
#include "internal/tui/modal.hpp"
#include "internal/tui/pages.hpp"
#include "internal/tui/screen.hpp"
#include "internal/tui/table.hpp"
#include "internal/tui/text.hpp"
#include "internal/tui/textview.hpp"
#include "internal/tui/widget.hpp"
