// Placeholder until this store is written.
#include "data/dbf_store.h"

#include "data/error.h"

namespace dbconv {

TableStore& dbfStore() { throw DbError("This table type is not available yet"); }

}  // namespace dbconv
