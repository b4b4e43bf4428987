// Creating an empty dBASE table (and its memo file), replacing an old one only once the new
// one is complete.
#pragma once

#include <string>

#include "data/field.h"

namespace dbconv::dbase {

// `codePage` must have a language-driver byte (1252, 850, 437, 1250 ...).
void createTable(const std::string& path, const TableSchema& schema, int codePage);

}  // namespace dbconv::dbase
