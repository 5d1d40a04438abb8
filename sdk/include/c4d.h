// The host SDK.
#pragma once

#include "c4d_basedraw.h"
#include "c4d_bitmap.h"
#include "c4d_clipmap.h"
#include "c4d_description.h"
#include "c4d_files.h"
#include "c4d_gedata.h"
#include "c4d_general.h"
#include "c4d_gui.h"
#include "c4d_nodedata.h"
#include "c4d_nodes.h"
#include "c4d_parallel.h"
#include "c4d_render.h"
#include "c4d_string.h"
#include "c4d_types.h"
#include "c4d_undo.h"
