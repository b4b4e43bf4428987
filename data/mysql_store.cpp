// Placeholder until this store is written.
#include "data/mysql_store.h"

#include "data/error.h"

namespace dbconv {

TableStore& mysqlStore() { throw DbError("This table type is not available yet"); }

}  // namespace dbconv
