/*
 * Finds, names, deletes and renames the files that share a table's base name, working on directory
 * entries without opening any file. Searching and removing both scan the table's own directory and
 * compare names with ASCII case folded. The scans differ in purpose: one settles on a single best
 * match, the other gathers a list and deletes it afterwards.
 */
#include "data/paradox/companions.h"

#include <algorithm>
#include <filesystem>

#include "data/error.h"

namespace dbconv::paradox {

namespace fs = std::filesystem;

// Folds A to Z only, whatever the locale, so bytes of accented or multibyte characters must match
// exactly.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string findCompanion(const std::string& dbPath, const std::string& ext) {
    const fs::path p(dbPath);
    const std::string stem = p.stem().string();
    // A bare file name has an empty parent path, which cannot be iterated, so the current
    // directory stands in.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string loose;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (lowerAscii(name.extension().string()) != lowerAscii(ext)) continue;
        if (name.stem().string() == stem) return it->path().string();
        // Only the first case-insensitive match is remembered, and the scan goes on because an
        // exact base name may still follow. For Orders.DB, orders.mb is held here while Orders.mb
        // returns at once.
        if (loose.empty() && lowerAscii(name.stem().string()) == lowerAscii(stem)) loose = it->path().string();
    }
    return loose;
}

std::string companionName(const std::string& dbPath, const std::string& upperExt) {
    const fs::path p(dbPath);
    const std::string ext = p.extension().string();
    // The first letter after the dot decides: orders.db with .MB gives orders.mb, while ORDERS.DB
    // or a name without extension gets .MB.
    const bool lower = ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z';
    fs::path out = p;
    out.replace_extension(lower ? lowerAscii(upperExt) : upperExt);
    return out.string();
}

// Whether `ext` (with its dot) belongs to the files that make up one table besides the .DB.
namespace {

bool isCompanionExtension(const std::string& ext) {
    const std::string e = lowerAscii(ext);
    if (e == ".px" || e == ".mb" || e == ".val" || e == ".tv" || e == ".fam") return true;
    // Secondary indexes: .Xnn, .Ynn, .XGn, .YGn.
    if (e.size() == 4 && (e[1] == 'x' || e[1] == 'y')) {
        const bool g = e[2] == 'g';
        const bool d2 = e[2] >= '0' && e[2] <= '9';
        // The last character is a hex digit, so .X0A and .yg3 match but .xml does not.
        return (g || d2) && ((e[3] >= '0' && e[3] <= '9') || (e[3] >= 'a' && e[3] <= 'f'));
    }
    return false;
}

}  // namespace

void removeCompanions(const std::string& dbPath, const std::vector<std::string>& keep) {
    const fs::path p(dbPath);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string stem = p.stem().string();
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (lowerAscii(name.stem().string()) != lowerAscii(stem) || !isCompanionExtension(name.extension().string()))
            continue;
        // Only file names are compared, in exact case; directories in `keep` play no part.
        const bool kept = std::any_of(keep.begin(), keep.end(), [&](const std::string& k) { return fs::path(k).filename() == name; });
        if (kept) continue;
        doomed.push_back(it->path());
    }
    // Deletion waits until the scan is over, so the directory does not change under the iterator.
    // The first failure throws and leaves the remaining files in place.
    for (const fs::path& d : doomed) {
        fs::remove(d, ec);
        if (ec) throw DbError("Cannot remove the old companion file", {.table = d.string(), .detail = ec.message()});
    }
}

void renameFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw DbError("Cannot replace the table file", {.table = to, .detail = ec.message()});
}

}  // namespace dbconv::paradox
