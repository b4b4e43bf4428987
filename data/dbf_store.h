#pragma once

#include "data/table_store.h"

namespace dbconv {

TableStore& dbfStore();

}  // namespace dbconv
