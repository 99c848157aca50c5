// Which box of the dashboard's list a state change is meant for; the rental screens name
// their own box this way without knowing the list.
#pragma once

#include <string>

namespace tarnwig::ui {

// By cloud and ID when known, else by name.
struct BoxKey {
  std::string name;
  std::string cloud;  // empty with id: match by name alone
  std::string id;
  // A rental's result: the ID its create gave the new box, when it gave one.
  std::string createdID;
};

}  // namespace tarnwig::ui
