// Placeholder until the batch copy is written.
#include "convert/table_copy.h"

#include "data/error.h"

namespace dbconv {

const char* conversionLabel(ConversionKind kind) {
    switch (kind) {
        case DbfToMysql: return "DBF Local --> Mysql Distant";
        case DbToMysql: return "DB Local --> Mysql Distant";
        case MysqlToDbf: return "Mysql Distant --> DBF Local";
        case MysqlToDb: return "Mysql Distant --> DB Local";
        case DbfToDb: return "DBF --> DB";
        case DbToDbf: return "DB --> DBF";
        default: return "";
    }
}

int64_t runTableCopy(ConversionKind, const TableCopyRequest&, EngineObjects&, const ProgressFn&) {
    throw DbError("Table copy is not available yet");
}

}  // namespace dbconv
