// The files that make up one Paradox table beside its .DB (.MB, .PX, secondary indexes ...),
// found by name in any letter case.
#pragma once

#include <string>
#include <vector>

namespace dbconv::paradox {

std::string lowerAscii(std::string s);

// The companion of `dbPath` with extension `ext` (".MB", ".PX"): the same base name with that
// extension in any letter case, preferring the exact base name. Empty when there is none.
std::string findCompanion(const std::string& dbPath, const std::string& ext);

// The companion name we write: the table's base name, the extension in the case of the .DB's.
std::string companionName(const std::string& dbPath, const std::string& upperExt);

// Removes the companions of `dbPath` other than those in `keep`.
void removeCompanions(const std::string& dbPath, const std::vector<std::string>& keep);

// Renames `from` over `to`; DbError naming `to` on failure.
void renameFile(const std::string& from, const std::string& to);

}  // namespace dbconv::paradox
