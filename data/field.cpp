/*
 * Gives field types their names for messages and finds fields by name in a linear search.
 */
#include "data/field.h"

namespace dbconv {

const char* fieldTypeName(TFieldType type) {
    // Without a default case a compiler can warn about an enumerator left out; the return after
    // the switch serves values outside the enumeration.
    switch (type) {
        case ftUnknown: return "ftUnknown";
        case ftString: return "ftString";
        case ftSmallint: return "ftSmallint";
        case ftInteger: return "ftInteger";
        case ftWord: return "ftWord";
        case ftLargeint: return "ftLargeint";
        case ftAutoInc: return "ftAutoInc";
        case ftFloat: return "ftFloat";
        case ftCurrency: return "ftCurrency";
        case ftBCD: return "ftBCD";
        case ftDate: return "ftDate";
        case ftTime: return "ftTime";
        case ftDateTime: return "ftDateTime";
        case ftBoolean: return "ftBoolean";
        case ftMemo: return "ftMemo";
        case ftFmtMemo: return "ftFmtMemo";
        case ftBlob: return "ftBlob";
        case ftGraphic: return "ftGraphic";
        case ftParadoxOle: return "ftParadoxOle";
        case ftDBaseOle: return "ftDBaseOle";
        case ftTypedBinary: return "ftTypedBinary";
        case ftBytes: return "ftBytes";
        case ftVarBytes: return "ftVarBytes";
    }
    return "ftUnknown";
}

int findField(const std::vector<FieldDef>& fields, const std::string& name) {
    // Only A to Z are folded, so the bytes of multi-byte UTF-8 characters must match exactly: É
    // and é differ.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string& n = fields[k].name;
        // Equal lengths also keep name[j] within bounds in the loop below.
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t j = 0; j < n.size() && same; ++j) same = lower(n[j]) == lower(name[j]);
        // With duplicate names the first position wins.
        if (same) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace dbconv
