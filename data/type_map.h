// The lossless mapping of a table's structure from one store to another: which field type of
// the destination keeps every value of each source field, and which names the destination can
// hold. The batch copy builds the destination from this before it creates anything, so a
// source it cannot keep is refused while the destination is still untouched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/field.h"
#include "data/names.h"
#include "data/table_store.h"

namespace dbconv {
class CodePage;
}

namespace dbconv {

// The destination form chosen for one source field: its type, size and decimals (the name is
// left to adaptFieldNames), or nothing when no type the destination can create keeps every
// value the source field can hold.
std::optional<FieldDef> mapFieldType(const FieldDef& source, StoreKind from, StoreKind to,
                                     const StoreLimits& limits);

// Names the destination accepts, one per source name, in order: characters outside
// `limits.nameCharacters` become "_", blanks at either end go, the name is cut to
// `limits.maxFieldNameLength` characters, and a name that then repeats one before it (ignoring
// ASCII case when the store does) gets a numbered ending ("_2", "_3" ...) within the length.
// An empty name, or one left with no ASCII letter or digit once characters were replaced,
// becomes "FIELD" and its position.
// With `codePage`, a character that code page cannot hold becomes "_" as well (the names of a
// new local table are stored in its code page).
std::vector<std::string> adaptFieldNames(const std::vector<std::string>& names, const StoreLimits& limits,
                                         const CodePage* codePage = nullptr);

// The destination fields for `source`: every field mapped by mapFieldType with its name adapted.
// Throws DbError naming the field and its type when a field has no lossless destination, or
// when the destination cannot hold that many fields (or the source has none). `table` names
// the source in the message. The names of a new dBASE or Paradox table are kept to
// Windows-1252, the code page such tables are written in.
std::vector<FieldDef> mapFields(const std::vector<FieldDef>& source, StoreKind from, StoreKind to,
                                const StoreLimits& limits, const std::string& table = {});

// "dBASE", "Paradox", "MySQL": the store as messages name it.
const char* storeKindName(StoreKind kind);

}  // namespace dbconv
