#include "data/dbase/create.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/byte_order.h"
#include "data/dbase/code_pages.h"
#include "data/dbase/files.h"
#include "data/dbase/layout.h"
#include "data/dbase/memo_file.h"
#include "data/dbase/values.h"
#include "data/dbase/writer.h"
#include "data/error.h"
#include "data/local_stage.h"

namespace dbconv::dbase {

namespace {

namespace fs = std::filesystem;

// The bytes may stay in the stdio buffer, so a full disk can go unnoticed here and show up in
// closeSynced, which must follow the last write.
void writeAll(std::FILE* f, const void* data, size_t n, const std::string& path) {
    if (std::fwrite(data, 1, n, f) != n) throw DbError("Cannot write the table: " + errnoText(), {.table = path});
}

// Each call stands to the left of ok, so it runs even after an earlier step failed and the handle
// is closed in any case. release() takes it out of the FilePtr first, or the destructor would
// close it a second time.
void closeSynced(FilePtr& f, const std::string& path) {
    bool ok = std::fflush(f.get()) == 0;
    ok = fsync(fileno(f.get())) == 0 && ok;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) throw DbError("Cannot write the table: " + errnoText(), {.table = path});
}

// The old table's companions that the new one does not have would describe a table that no
// longer exists (stale indexes, a memo file, a code page).
void removeStaleCompanions(const std::string& path, const std::vector<std::string>& kept) {
    std::error_code ec;
    for (const std::string& stale : allCompanions(path, {"dbt", "fpt", "mdx", "ndx", "cdx", "ntx", "cpg"})) {
        bool keep = false;
        for (const std::string& k : kept) keep = keep || fs::path(k).filename() == fs::path(stale).filename();
        if (!keep) fs::remove(stale, ec);
    }
}

}  // namespace

std::unique_ptr<StagedTable> stageTable(const std::string& path, const TableSchema& schema, int codePage) {
    // The language-driver byte names the code page; one without a byte is named by a .cpg file.
    const uint8_t ldid = ldidOfCodePage(codePage);
    const std::string cpgText = ldid ? std::string() : cpgNameOf(codePage);
    if (!ldid && cpgText.empty())
        throw DbError("Code page " + std::to_string(codePage) + " cannot be named in a dBASE table", {.table = path});
    try {
        codePageByNumber(codePage);
    } catch (const DbError& e) {
        throw e.withContext({.table = path});
    }
    const fs::path p(path);
    std::error_code ec;
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) throw DbError("Directory does not exist", {.table = path});
    // Only a regular file is ever replaced: a directory, pipe or device of that name is refused
    // before anything is written.
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) throw DbError("The table is a directory, not a file", {.table = path});
    if (replacing && !S_ISREG(old.st_mode)) throw DbError("The table is not a regular file (a pipe, device or socket)", {.table = path});
    if (schema.fields.empty()) throw DbError("A table needs at least one field", {.table = path});
    if (schema.fields.size() > 255) throw DbError("A dBASE table holds at most 255 fields", {.table = path});

    std::vector<std::pair<std::string, Form>> cols;
    bool memo = false, binary = false;
    int64_t recordLength = 1;
    for (const FieldDef& f : schema.fields) {
        std::string name;
        for (char c : f.name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool okName = !name.empty() && name.size() <= 10 &&
                            std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
        if (!okName)
            throw DbError("Invalid field name: a dBASE name has 1 to 10 letters, digits or '_'", {.table = path, .field = f.name});
        for (const auto& [other, form] : cols)
            if (other == name) throw DbError("Duplicate field name", {.table = path, .field = f.name});
        const Form form = formOf(f, path);
        memo = memo || form.letter == 'M' || form.letter == 'B';
        binary = binary || form.binaryMemo;
        recordLength += form.length;
        cols.emplace_back(name, form);
    }
    if (recordLength > 65535) throw DbError("Record too long for a dBASE table (over 65535 bytes)", {.table = path});

    // Memos always go to a dBASE IV memo file, whose memos carry their length: a dBASE III one
    // ends each memo at 0x1A, which text from MySQL, Paradox or another dBASE IV table may hold,
    // and the copy must not fail halfway for it.
    (void)binary;
    const uint8_t version = memo ? 0x8B : 0x03;
    const uint32_t headerLength = 32 + 32 * static_cast<uint32_t>(cols.size()) + 1;
    std::vector<unsigned char> head(headerLength, 0);
    head[0] = version;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    head[1] = static_cast<unsigned char>(std::clamp(tm.tm_year, 0, 255));
    head[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    head[3] = static_cast<unsigned char>(tm.tm_mday);
    put16(&head[8], headerLength);
    put16(&head[10], static_cast<uint32_t>(recordLength));
    head[29] = ldid;
    for (size_t k = 0; k < cols.size(); ++k) {
        unsigned char* d = &head[32 + 32 * k];
        std::memcpy(d, cols[k].first.data(), cols[k].first.size());
        d[11] = static_cast<unsigned char>(cols[k].second.letter);
        d[16] = static_cast<unsigned char>(cols[k].second.length);
        d[17] = static_cast<unsigned char>(cols[k].second.decimals);
        d[24] = kMark0;
        d[25] = kMark1;
        d[26] = schema.fields[k].type;
        const int size = schema.fields[k].type == ftString || schema.fields[k].type == ftBCD || schema.fields[k].type == ftBytes ||
                                 schema.fields[k].type == ftVarBytes
                             ? schema.fields[k].size
                             : 0;
        put16(&d[27], static_cast<uint32_t>(size));
    }
    head[headerLength - 1] = 0x0D;

    // Written in a staging directory beside the table, and put in place of the old table's
    // files only by commit(): until then the old table is exactly as it was. Every file takes
    // the mode of the table replaced.
    const std::string ext = p.extension().string();
    const bool upper = ext.size() > 1 && std::isupper(static_cast<unsigned char>(ext[1]));
    const std::string stem = p.stem().string();
    const std::string tableName = p.filename().string();
    const std::string memoName = stem + (upper ? ".DBT" : ".dbt");
    const std::string cpgName = stem + (upper ? ".CPG" : ".cpg");
    auto stage = std::make_unique<LocalStage>(path);
    auto create = [&](const std::string& name) {
        try {
            return createNew(stage->staged(name), stage->mode());
        } catch (const DbError& e) {
            throw stage->translate(e);
        }
    };
    std::vector<std::string> names{tableName};
    {
        FilePtr f = create(tableName);
        writeAll(f.get(), head.data(), head.size(), path);
        writeAll(f.get(), "\x1a", 1, path);
        closeSynced(f, path);
    }
    if (memo) {
        const std::string memoPath = stage->placed(memoName);
        std::vector<unsigned char> mh(512, 0);
        put32(&mh[0], 1);
        const std::string base = stem.substr(0, 8);
        std::memcpy(&mh[8], base.data(), base.size());
        put16(&mh[20], 512);
        FilePtr m = create(memoName);
        writeAll(m.get(), mh.data(), mh.size(), memoPath);
        closeSynced(m, memoPath);
        names.push_back(memoName);
    }
    if (!cpgText.empty()) {
        const std::string cpgPath = stage->placed(cpgName);
        FilePtr c = create(cpgName);
        writeAll(c.get(), cpgText.data(), cpgText.size(), cpgPath);
        closeSynced(c, cpgPath);
        names.push_back(cpgName);
    }
    return std::make_unique<LocalStagedTable>(std::move(stage), std::move(names), &openWriter, &removeStaleCompanions);
}

void createTable(const std::string& path, const TableSchema& schema, int codePage) {
    stageTable(path, schema, codePage)->commit();
}

}  // namespace dbconv::dbase
