// Host-internal: a document's undo history.
#pragma once

#include <vector>

#include "node_access.h"

// One recorded step: a node that undo removes again (New), a node's state to put back
// (Change), or a node's bits before a selection change (Bits).
struct UndoStep {
  enum class Kind { New, Change, Bits };
  Kind kind = Kind::New;
  Int64 uid = 0;
  NodeAccess::NodeState state;  // Change: the whole state; Bits: only its bits
};

struct UndoHistory {
  std::vector<std::vector<UndoStep>> groups;  // closed groups, oldest first
  std::vector<UndoStep> open;
  Int32 depth = 0;  // StartUndo calls not yet closed
};
