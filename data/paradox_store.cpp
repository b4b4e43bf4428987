// Placeholder until this store is written.
#include "data/paradox_store.h"

#include "data/error.h"

namespace dbconv {

TableStore& paradoxStore() { throw DbError("This table type is not available yet"); }

}  // namespace dbconv
