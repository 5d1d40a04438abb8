// Undo of the host SDK: what an undo step records.
#pragma once

#include "c4d_types.h"

// CHANGE records a node's state before it changes (container, name, bits and, for objects,
// placement and modes); NEWOBJ records a node just inserted, which undo removes.
enum class UNDOTYPE : Int32 { CHANGE = 40, NEWOBJ = 44 };
