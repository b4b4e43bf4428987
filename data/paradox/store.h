/*
 * Reaches Paradox tables through the generic TableStore interface.
 */
#pragma once

#include "data/table_store.h"

namespace dbconv {

// One shared instance, built on first call; never delete it.
TableStore& paradoxStore();

}  // namespace dbconv
