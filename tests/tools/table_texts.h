// A local table read back through our own engine: one row of field texts per record, and the
// fields as "NAME:width" when asked for.
#pragma once

#include <string>
#include <vector>

#include "data/engine.h"

namespace dbconv::testing {

inline std::vector<std::vector<std::string>> readTableTexts(const std::string& dir, const std::string& table,
                                                            std::vector<std::string>* fields = nullptr) {
    TTable t;
    t.setDatabaseName(dir);
    t.setTableName(table);
    t.Open();
    if (fields)
        for (int i = 0; i < t.FieldCount(); ++i)
            fields->push_back(t.fieldDef(i).name + ":" + std::to_string(t.fieldDef(i).size));
    std::vector<std::vector<std::string>> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < t.FieldCount(); ++i) row.push_back(t.fieldAsText(i));
        rows.push_back(row);
    }
    t.Close();
    return rows;
}

}  // namespace dbconv::testing
