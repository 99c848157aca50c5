// The whole widget layer in one include.
//
// A page is a widget tree: containers (Flex, Grid, Frame, Pages) place widgets (Table,
// List, TextView, Form, Modal, ...), each held by std::shared_ptr and owned by its parent.
// Build it on the loop thread (or before Run), add it to a Pages with AddPage, and mark
// the item that takes the focus (the `focus` flag of Flex/Grid AddItem). Keys: give the
// Application, any container or a widget an input capture; return nullopt to consume.
// Other threads change widgets only inside QueueUpdateDraw.
//
//   auto pages = tui::Pages::New();
//   auto table = tui::Table::New();
//   auto flex = tui::Flex::New(tui::Flex::Direction::Rows);
//   flex->AddItem(table, 0, 1, /*focus=*/true);
//   pages->AddPage("main", flex, true, true);
//   app.SetRoot(pages);
//
// Tests: Application app(screen) over a MemoryScreen, SetRoot, then app.Dispatch(key)
// and read screen->Text() / Find() / StyleAt(); see application.hpp.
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
