// Appending to dBASE III and IV tables (the ones we create).
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv::dbase {

std::unique_ptr<RecordWriter> openWriter(const std::string& path);

}  // namespace dbconv::dbase
