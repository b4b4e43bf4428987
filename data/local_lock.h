// The write lock of a local table: while a copy writes a dBASE or Paradox table, a second copy
// into the same table (in this process or another) fails at once instead of replacing the
// file under the first one.
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv {

// Takes the write lock of the local table at `path` (its companions go with it). Throws
// DbError "Table is being written by another copy", naming the table, when another copy holds
// it; other failures (no such directory ...) are left to the create that follows, so they
// are reported as before.
std::unique_ptr<TableLock> lockLocalTable(const std::string& path);

// The name the lock of `path` goes by: the same for every spelling of one file name (relative,
// through symbolically linked directories, "." and ".."), made of the directory's real path and
// the file name. A table that is itself a symbolic link is locked under its target's name too.
std::string localLockName(const std::string& path);

}  // namespace dbconv
