// The utility module: one include for every topic of the foundation toolbox.
// Callers may include this or only the topic they use (lighter to compile).
#pragma once

#include "foundation/arrays.h"
#include "foundation/byte_order.h"
#include "foundation/clock.h"
#include "foundation/dates.h"
#include "foundation/item_list.h"
#include "foundation/msg_queue.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
