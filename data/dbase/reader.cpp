// Reading: every flavour named by byte 0 (dBASE III/IV/5, level 7, FoxPro 2, Visual FoxPro),
// one record in memory at a time, memo files (.dbt III and IV, .fpt) read at random.
// Damaged input (sizes that do not add up, pointers out of range, values that are no value of
// their type) is refused with a DbError that names the file, the field, the record and the
// stored bytes; nothing is read outside what was checked. Nulls are only what the format
// defines as blank. In salvage mode (EngineOptions::salvage of the copy that opens it) the
// reader takes what the file holds instead: the records it has, unreadable values and missing
// memos as nulls, each such repair counted and reported through that copy's onRepair.
#include "data/dbase/reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "data/byte_order.h"
#include "data/codepage_detect.h"
#include "data/dbase/code_pages.h"
#include "data/dbase/files.h"
#include "data/dbase/layout.h"
#include "data/dbase/memo_file.h"
#include "data/dbase/values.h"
#include "data/error.h"

namespace dbconv::dbase {

namespace {

namespace fs = std::filesystem;

// The text sample an undeclared code page is detected from is read once when the table is
// opened, from at most kCodePageSampleReadBytes of records and memos: of memos, at most this
// many, this much of each.
constexpr int kSampleMemos = 64;
constexpr int64_t kSampleMemoBytes = 8 * 1024;
// Salvage: the records after a candidate start whose flags must be flags too.
constexpr int64_t kProbeRecords = 3;

// The stored bytes of a value as a message shows them: printable ASCII as it is, other bytes
// as \xNN, at most 40 bytes.
std::string storedBytes(std::string_view raw) {
    std::string out = "'";
    size_t shown = 0;
    for (unsigned char c : raw) {
        if (++shown > 40) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "'";
}

class DbfReader final : public RecordReader {
public:
    // With `stored`, the table is one a writer of this process appends to (openFollowingReader).
    DbfReader(const std::string& path, std::optional<int> codePage, const EngineOptions& options,
              std::function<int64_t(int64_t)> stored = {})
        : m_path(path), m_salvage(options.salvage), m_onRepair(options.onRepair), m_stored(std::move(stored)) {
        m_file = openRegular(path, false, "table");
        // A buffer would keep bytes read past the records written then.
        if (m_stored) std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
        std::optional<int> forced = codePage;
        if (!forced && !options.sourceEncoding.empty()) {
            const int n = codePageOfName(options.sourceEncoding);
            if (!n) throw DbError("Unknown code page name: " + options.sourceEncoding, {.table = path});
            forced = n;
        }
        m_layout = parseLayout(m_file.get(), path, forced, m_cp, m_salvage);
        for (const std::string& r : m_layout.repairs) repair(r);
        if (m_layout.fieldsLength != m_layout.recordLength)
            repair("The record length (" + std::to_string(m_layout.recordLength) + " bytes) is longer than its fields (" +
                   std::to_string(m_layout.fieldsLength) + "): the fields are read, the rest ignored");
        for (const Column& c : m_layout.columns)
            if (!c.hidden) {
                m_visible.push_back(&c);
                m_fields.push_back(c.def);
            }
        m_limit = m_layout.fileRecords;
        m_fileSize = fileSize(m_file.get());
        m_next = m_layout.headerLength;
        // Only the writer knows how many records are whole in the file; its header lags.
        if (m_stored) m_limit = m_layout.headerCount = 0;
        m_record.resize(m_layout.recordLength);
        const size_t per = std::max<size_t>(1, (256 * 1024) / m_layout.recordLength);
        m_chunk.resize(per * m_layout.recordLength);
        m_codec = {m_cp};
        findLiveMark();
        checkFirstRecord();
        checkCount();
        if (m_layout.hasMemo) openMemo();
        m_codePage = m_cp->number();
        if (!forced && !m_layout.declaredCodePage) detectCodePage();
        m_asciiSafe = asciiSafe(*m_cp);
        m_codec = {m_cp};
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }
    int64_t expectedCount() const override {
        if (m_stored) return -1;
        // Some writers leave the count at 0 until they close the table.
        return m_layout.headerCount ? std::min<int64_t>(m_layout.headerCount, m_limit) : m_limit;
    }
    int codePage() const override { return m_codePage; }
    bool codePageDetected() const override { return m_detected; }
    int64_t repairs() const override { return m_repairs; }

    bool next(Record& record) override {
        record.resize(m_visible.size());
        while (m_index < m_limit || (m_stored && more())) {
            const unsigned char* rec = fetch();
            if (!rec) return false;
            ++m_index;
            const int64_t at = m_next;
            m_next += m_layout.recordLength;
            const unsigned char flag = rec[0];
            if (flag == 0x1A) {
                m_limit = m_index;
                if (m_index <= m_layout.headerCount) endMarkerInside();
                return false;
            }
            // Beyond the header's count only well-formed records are believed (padding, junk).
            if (m_index > m_layout.headerCount && !isFlag(flag)) {
                m_limit = m_index;
                return false;
            }
            if (!isFlag(flag)) {
                misplaced(at, flag);
                continue;
            }
            // Salvage: a record whose successor does not start where it should is one that
            // bytes were added to or taken from; it is left out once the records are found again.
            if (m_salvage && m_index < std::min<int64_t>(m_limit, m_layout.headerCount) && !followedWell(at)) continue;
            if (flag == '*') continue;
            for (size_t k = 0; k < m_visible.size(); ++k) {
                if (!m_salvage) {
                    decode(*m_visible[k], rec, record[k]);
                    continue;
                }
                try {
                    decode(*m_visible[k], rec, record[k]);
                } catch (const DbError& e) {
                    record[k].setNull();
                    report(e);
                }
            }
            return true;
        }
        return false;
    }

private:
    void tell(const std::string& repair) {
        ++m_repairs;
        if (m_onRepair) m_onRepair(repair);
    }
    void repair(const std::string& what) { tell(DbError(what, {.table = m_path}).what()); }
    void report(const DbError& e) { tell(std::string("Read as null: ") + e.what()); }

    // Waits for the writer to store more records; false once it is done with none left.
    bool more() {
        const int64_t stored = m_stored(m_index);
        if (stored <= m_limit) return false;
        m_limit = m_layout.headerCount = stored;
        return true;
    }

    // A header that counts more records than the file holds: a table cut short.
    void checkCount() {
        if (m_layout.headerCount <= m_limit) return;
        const std::string what = "the header counts " + std::to_string(m_layout.headerCount) + " records but the file holds " +
                                 std::to_string(m_limit);
        if (!m_salvage) throw DbError("Damaged table: " + what + " (the table was cut short)", {.table = m_path});
        repair("The table was cut short (" + what + "): the records it holds are read");
    }

    // A live record's deletion flag is a blank; a table whose first record that is not
    // deleted starts with 0x00 (a writer that never sets the flag) has that byte instead, when
    // its records start where its descriptors end. One table holds one of the two.
    void findLiveMark() {
        if (!m_layout.standardHeader) return;
        const int64_t n = std::min<int64_t>(m_limit, 4096);
        for (int64_t r = 0; r < n; ++r) {
            const int c = byteAt(m_layout.headerLength + r * m_layout.recordLength);
            if (c == '*') continue;
            if (c == 0) m_live = 0;
            return;
        }
    }

    bool isFlag(unsigned char c) const { return c == m_live || c == '*'; }

    // A first record that does not start where the header puts the records (a header length
    // too long, or a table overwritten from its start) is found when the table is opened:
    // the table is refused before a copy replaces anything with it, and salvage counts the
    // records from where they really start.
    void checkFirstRecord() {
        if (m_layout.headerCount == 0 || m_limit == 0) return;
        const int c = byteAt(m_next);
        if (c < 0 || c == 0x1A || isFlag(static_cast<unsigned char>(c))) return;
        m_index = 1;
        misplaced(m_next, static_cast<unsigned char>(c));
    }

    std::string flagText(unsigned char flag, int64_t at) const {
        char buf[160];
        std::snprintf(buf, sizeof buf, "il commence par l'octet 0x%02X (à l'octet %lld du fichier) et non par %s",
                      flag, static_cast<long long>(at), m_live == 0 ? "0x00 ou « * »" : "un blanc ou « * »");
        return buf;
    }

    void repairAt(const std::string& what, int64_t record) { tell(DbError(what, {.table = m_path, .record = record}).what()); }

    // Within the header's count, a record starts with its deletion flag: any other byte means
    // the records are not where the header puts them (a table cut, shifted by bytes added or
    // lost, or overwritten), and every value read from them would be misplaced. Salvage
    // looks for where they start again.
    void misplaced(int64_t at, unsigned char flag) {
        const std::string what = "Enregistrement endommagé : " + flagText(flag, at) +
                                 " ; la table est coupée, décalée ou écrasée à cet endroit";
        if (!m_salvage) throw DbError(what, {.table = m_path, .record = m_index});
        const int64_t lowest = m_index == 1 ? m_layout.descriptorsEnd : at - m_layout.recordLength + 1;
        resume(at, m_index, lowest, what);
    }

    // Salvage: whether the record after the one at `at` starts where it should. When it does
    // not, the reading resumes where the records start again: past records overwritten in
    // place, the one at `at` is kept; when the records moved, it is the one bytes were added
    // to or taken from, left out.
    bool followedWell(int64_t at) {
        const int64_t after = at + m_layout.recordLength;
        const int c = byteAt(after);
        if (c < 0 || isFlag(static_cast<unsigned char>(c)) || c == 0x1A) return true;
        const int64_t record = m_index;
        const std::string what = "Enregistrement " + std::to_string(record + 1) + " endommagé : " +
                                 flagText(static_cast<unsigned char>(c), after);
        const int64_t q = resume(after, record + 1, at + 1, what);
        // Nothing starts again: the table ends after this record, which is read.
        if (q < 0 || (q >= after && (q - after) % m_layout.recordLength == 0)) return true;
        repairAt("Enregistrement ignoré : il ne tient pas dans la longueur d'enregistrement (" +
                     std::to_string(q - at) + " octets jusqu'à l'enregistrement suivant au lieu de " +
                     std::to_string(m_layout.recordLength) + "), ses valeurs seraient décalées",
                 record);
        return false;
    }

    // Salvage: the records expected from file offset `at` (record `number`) on do not start
    // there. The reading resumes where findRecordStart finds them again, from `lowest` on,
    // numbering the records after the ones that offset passes over; when it finds none, the
    // table ends there. Returns the offset, -1 for none; each repair is listed.
    int64_t resume(int64_t at, int64_t number, int64_t lowest, const std::string& what) {
        const int64_t rl = m_layout.recordLength;
        const int64_t q = findRecordStart(at, std::max<int64_t>(lowest, m_layout.descriptorsEnd), number);
        if (q < 0) {
            const int64_t last = std::max<int64_t>(m_layout.headerCount, number);
            repairAt(what + " ; aucun enregistrement ne recommence après : " +
                         (last == number ? "l'enregistrement " + std::to_string(number) + " n'est pas lu"
                                         : "les enregistrements " + std::to_string(number) + " à " + std::to_string(last) +
                                               " ne sont pas lus"),
                     number);
            m_limit = m_index = number - 1;
            return -1;
        }
        const int64_t passed = q > at ? (q - at) / rl : 0;
        const int64_t moved = q > at ? q - at : at - q;
        std::string how = what + " ; la lecture reprend à l'octet " + std::to_string(q) + " du fichier (" +
                          std::to_string(moved) + (moved > 1 ? " octets " : " octet ") + (q > at ? "plus loin" : "plus tôt") + ")";
        if (passed > 0)
            how += passed == 1 ? ", l'enregistrement " + std::to_string(number) + " est ignoré"
                               : ", les enregistrements " + std::to_string(number) + " à " +
                                     std::to_string(number + passed - 1) + " sont ignorés";
        repairAt(how, number);
        m_index = number + passed - 1;
        m_next = q;
        m_limit = m_index + (m_fileSize - q) / rl;
        return q;
    }

    // The offset, from `lowest` on, where the records expected from `at` on (the first being
    // record `number`) start again: a deletion flag there and at the next kProbeRecords
    // records that the file and the header's count hold, and the values of a live one
    // readable. -1 when there is none.
    //
    // A column of blanks passes for deletion flags as well, so the likely starts come first.
    // Records overwritten in place leave the table's grid as it was, up to its last record;
    // bytes added or lost move every record after them, and the end of the file with them. So
    // while the grid still holds at the table's last record, its next offsets on the grid come
    // first, else the offsets from which whole records run to the end of the file (its
    // end-of-file mark aside), nearest first; then any offset, nearest first.
    int64_t findRecordStart(int64_t at, int64_t lowest, int64_t number) {
        const int64_t rl = m_layout.recordLength;
        const int64_t count = m_layout.headerCount;
        const int64_t span = (kProbeRecords + 1) * rl;
        std::vector<unsigned char> buf;
        int64_t bufAt = -1;
        auto fits = [&](int64_t q) {
            if (q < lowest || q + rl > m_fileSize) return false;
            const int64_t bufEnd = bufAt + int64_t(buf.size());
            if (bufAt < 0 || q < bufAt || (q + span > bufEnd && bufEnd < m_fileSize)) {
                // A window of candidates and the records after them, read once.
                bufAt = std::max<int64_t>(lowest, q - rl);
                buf.resize(size_t(std::min<int64_t>(m_fileSize - bufAt, 2 * span + 64 * 1024)));
                std::fseek(m_file.get(), bufAt, SEEK_SET);
                buf.resize(std::fread(buf.data(), 1, buf.size(), m_file.get()));
                m_filePos = bufAt + int64_t(buf.size());
            }
            const unsigned char* p = buf.data() + (q - bufAt);
            const int64_t have = bufAt + int64_t(buf.size()) - q;
            const int64_t record = number + (q > at ? (q - at) / rl : 0);
            const int64_t probes = std::clamp<int64_t>(count - record, 0, kProbeRecords);
            if (!isFlag(p[0])) return false;
            for (int64_t j = 1; j <= probes && (j + 1) * rl <= have; ++j)
                if (!isFlag(p[j * rl])) return false;
            return p[0] == '*' || readable(p);
        };
        auto grid = [&]() -> int64_t {
            for (int64_t q = at + rl; q + rl <= m_fileSize; q += rl)
                if (fits(q)) return q;
            return -1;
        };
        auto endAligned = [&]() -> int64_t {
            const int64_t end = m_fileSize - (byteAt(m_fileSize - 1) == 0x1A ? 1 : 0);
            if (end < at) return -1;
            int64_t ahead = at + (end - at) % rl, back = ahead - rl;
            while (ahead + rl <= end || back >= lowest) {
                const bool forward = ahead + rl <= end && (back < lowest || ahead - at <= at - back);
                int64_t& q = forward ? ahead : back;
                if (fits(q)) return q;
                q += forward ? rl : -rl;
            }
            return -1;
        };
        const bool gridHolds = count > number && fits(at + (count - number) * rl);
        int64_t q = gridHolds ? grid() : endAligned();
        if (q < 0) q = gridHolds ? endAligned() : grid();
        if (q >= 0) return q;
        for (int64_t d = 1; d < rl; ++d) {
            if (fits(at + d)) return at + d;
            if (fits(at - d)) return at - d;
        }
        for (q = at + rl; q + rl <= m_fileSize; ++q)
            if (fits(q)) return q;
        return -1;
    }

    // Whether every value of the record at `rec` but its memos reads.
    bool readable(const unsigned char* rec) {
        Value v;
        for (const Column* c : m_visible) {
            if (c->def.type == ftMemo || c->def.type == ftBlob || c->def.type == ftDBaseOle || c->def.type == ftGraphic) continue;
            try {
                decode(*c, rec, v);
            } catch (const DbError&) {
                return false;
            }
        }
        return true;
    }

    // The byte at file offset `at`, -1 past the end.
    int byteAt(int64_t at) {
        if (at >= m_bufAt && at < m_bufAt + int64_t(m_have)) return m_chunk[size_t(at - m_bufAt)];
        if (at >= m_fileSize || std::fseek(m_file.get(), at, SEEK_SET) != 0) return -1;
        const int c = std::fgetc(m_file.get());
        m_filePos = c < 0 ? -1 : at + 1;
        return c;
    }

    void endMarkerInside() {
        const std::string what = "the header counts " + std::to_string(m_layout.headerCount) +
                                 " records but an end-of-file mark follows record " + std::to_string(m_index - 1);
        if (!m_salvage) throw DbError("Damaged table: " + what, {.table = m_path, .record = m_index});
        repair("The table was cut short (" + what + "): the records before the mark are read");
    }

    // The record at file offset m_next, through a buffer of whole records; null past the
    // records the file holds.
    const unsigned char* fetch() {
        const int64_t rl = m_layout.recordLength;
        if (m_next < m_bufAt || m_next + rl > m_bufAt + int64_t(m_have)) {
            const int64_t left = m_limit - m_index;
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(m_chunk.size()) / rl) * rl);
            if (m_filePos != m_next) std::fseek(m_file.get(), m_next, SEEK_SET);
            m_bufAt = m_next;
            m_have = want ? std::fread(m_chunk.data(), 1, want, m_file.get()) : 0;
            m_filePos = m_next + int64_t(m_have);
            m_have -= m_have % rl;
            if (m_have == 0) return nullptr;
        }
        return m_chunk.data() + (m_next - m_bufAt);
    }

    DbError fieldError(const Column& c, const std::string& message) const {
        return DbError(message, {.table = m_path, .field = c.def.name, .record = m_index});
    }
    DbError badValue(const Column& c, const std::string& what, std::string_view raw) const {
        return fieldError(c, what + ": " + storedBytes(raw));
    }

    std::string notInCodePage() const { return "Text not valid in the table's code page " + std::to_string(m_cp->number()); }

    bool nullFlag(const unsigned char* rec, int bit) const {
        if (bit < 0) return false;
        return (rec[m_layout.nullFlagsOffset + bit / 8] >> (bit % 8)) & 1;
    }

    // The memo file is found and checked when the table is opened, so that a table whose
    // memos cannot be read fails before a copy replaces anything with it.
    void openMemo() {
        const bool fox = m_layout.flavour == Flavour::Vfp || m_layout.flavour == Flavour::FoxPro;
        std::string path = findCompanion(m_path, fox ? "fpt" : "dbt");
        bool fpt = fox;
        if (path.empty()) {
            path = findCompanion(m_path, fox ? "dbt" : "fpt");
            fpt = !fox;
        }
        std::string failure;
        if (path.empty()) {
            failure = std::string("Memo file not found (") + (fox ? ".fpt" : ".dbt") + " beside the table)";
        } else {
            FilePtr f;
            try {
                f = openRegular(path, false, "memo file");
            } catch (const DbError& e) {
                failure = e.what();
            }
            const int64_t size = f ? fileSize(f.get()) : -1;
            if (!f)
                ;
            else if (size < (fpt ? 8 : 4))
                failure = "The memo file " + path + " is too short for its header";
            else {
                const bool dbase4 = m_layout.version == 0x8B || m_layout.version == 0x8E || m_layout.version == 0xCB ||
                                    m_layout.flavour == Flavour::Level7;
                m_memo.emplace(std::move(f), path, fpt, dbase4, static_cast<bool>(m_stored));
                return;
            }
        }
        if (!m_salvage) throw DbError(failure, {.table = m_path});
        m_memoMissing = failure;
        repair(failure + ": its memos are read as null");
    }

    // A table that names no code page: its code page is found from a sample of its text.
    void detectCodePage() {
        CodePageSample sample;
        int memos = 0;
        int64_t read = 0;
        std::fseek(m_file.get(), m_next, SEEK_SET);
        std::string memo;
        for (int64_t r = m_index; r < m_limit && !sample.full() && read < int64_t(kCodePageSampleReadBytes); ++r) {
            if (std::fread(m_record.data(), 1, m_layout.recordLength, m_file.get()) != m_layout.recordLength) break;
            read += m_layout.recordLength;
            if (!isFlag(m_record[0])) break;
            for (const Column* c : m_visible) {
                const unsigned char* p = m_record.data() + c->offset;
                const std::string_view raw(reinterpret_cast<const char*>(p), c->length);
                if ((c->letter == 'C' || c->letter == 'V') && c->def.type == ftString) sample.add(trimRight(raw));
                if (c->def.type == ftMemo && m_memo && memos < kSampleMemos) {
                    const uint64_t block = memoBlock(*c, p, raw, false);
                    if (!block) continue;
                    ++memos;
                    memo.clear();
                    try {
                        m_memo->read(block, memo, kSampleMemoBytes);
                    } catch (const DbError&) {
                        continue;  // reported when the record is read
                    }
                    read += static_cast<int64_t>(memo.size());
                    sample.add(memo);
                }
            }
        }
        m_filePos = -1;
        const int detected = sample.detect(1252);
        if (detected && detected != m_cp->number()) {
            m_cp = &codePageByNumber(detected);
            decodeNames(m_layout, *m_cp);
            for (size_t k = 0; k < m_visible.size(); ++k) m_fields[k].name = m_visible[k]->def.name;
        }
        m_codePage = m_cp->number();
        m_detected = true;
    }

    void decode(const Column& c, const unsigned char* rec, Value& v) {
        const unsigned char* p = rec + c.offset;
        const std::string_view raw(reinterpret_cast<const char*>(p), c.length);
        if (nullFlag(rec, c.nullBit)) {
            v.setNull();
            return;
        }
        switch (c.letter) {
            case 'C':
            case 'V': {
                std::string_view data = raw;
                if (nullFlag(rec, c.varBit)) data = data.substr(0, std::min<size_t>(p[c.length - 1], c.length - 1));
                if (c.def.type == ftBytes || c.def.type == ftVarBytes) {
                    v.setBytes(data);
                    return;
                }
                if (c.def.type == ftTime || c.def.type == ftDateTime) {
                    decodeTemporalText(c, trim(data), v);
                    return;
                }
                v.kind = Value::Kind::Text;
                data = trimRight(data);
                if (m_asciiSafe && isAscii(data)) {
                    v.s.assign(data);
                    return;
                }
                if (!m_codec.decode(data, v.s)) throw badValue(c, notInCodePage(), data);
                return;
            }
            case 'Q': {
                std::string_view data = raw;
                if (nullFlag(rec, c.varBit)) data = data.substr(0, std::min<size_t>(p[c.length - 1], c.length - 1));
                v.setBytes(data);
                return;
            }
            case 'N':
            case 'F':
                switch (parseNumber(raw, c.def.type, c.def.decimals, v)) {
                    case NumStatus::Null: v.setNull(); return;
                    case NumStatus::Ok: return;
                    case NumStatus::TooPrecise: throw badValue(c, "Numeric value has more decimals than its field", trim(raw));
                    case NumStatus::TooLarge: throw badValue(c, "Numeric value out of range", trim(raw));
                    case NumStatus::Bad: throw badValue(c, "Not a number", raw);
                }
                return;
            case 'D': {
                // Fields wider than 8 bytes hold the date in their first 8, blanks after.
                const std::string_view date = raw.substr(0, 8);
                if (isBlank(raw) || (date == "00000000" && isBlank(raw.substr(8)))) {
                    v.setNull();
                    return;
                }
                Date d;
                if (!isBlank(raw.substr(8)) || !parseDateText(date, d)) throw badValue(c, "Not a date", raw);
                v.setDate(d);
                return;
            }
            case 'L':
                // A wider field holds its letter first, blanks after; anything else is not a logical.
                if (!isBlank(raw.substr(1))) throw badValue(c, "Not a logical value", raw);
                switch (p[0]) {
                    case 'T': case 't': case 'Y': case 'y': case '1': v.setBool(true); return;
                    case 'F': case 'f': case 'N': case 'n': case '0': v.setBool(false); return;
                    case ' ': case '?': case '\0': v.setNull(); return;
                    default: throw badValue(c, "Not a logical value", raw.substr(0, 1));
                }
            case 'T': {
                // Visual FoxPro: Julian day and milliseconds, little-endian; day 0 is no value.
                Date d;
                TimeOfDay t;
                if (isBlank(raw) || le32(p) == 0) {
                    v.setNull();
                    return;
                }
                if (!dateFromJulian(le32(p), d) || !timeFromMs(le32(p + 4), t)) throw badValue(c, "Not a date and time", raw);
                v.setDateTime(d, t);
                return;
            }
            case '@': decodeTimestamp(c, p, raw, v); return;
            case 'Y': setScaled(static_cast<int64_t>(le64(p)), 4, v); return;
            case 'O': {
                // Level 7 stores doubles so that their bytes sort like the numbers: the sign
                // bit set for a positive value, every bit inverted for a negative one. The only
                // other writer of O (javadbf, in VFP tables) only flips the sign bit. In level 7
                // eight zero bytes (which no double is stored as) are no value.
                uint64_t bits = be64(p);
                if (bits == 0 && m_layout.flavour == Flavour::Level7) {
                    v.setNull();
                    return;
                }
                const uint64_t sign = uint64_t(1) << 63;
                if (bits & sign)
                    bits &= ~sign;
                else
                    bits = m_layout.flavour == Flavour::Level7 ? ~bits : bits | sign;
                double d;
                std::memcpy(&d, &bits, 8);
                if (!std::isfinite(d)) throw badValue(c, "Not a number", raw);
                v.setFloat(d);
                return;
            }
            case 'I':
            case '+': {
                const bool level7 = c.letter == '+' || m_layout.flavour == Flavour::Level7;
                // Level 7 keeps four zero bytes (below its smallest long) for no value.
                if (level7 && c.letter == 'I' && le32(p) == 0) {
                    v.setNull();
                    return;
                }
                const uint32_t u = level7 ? be32(p) ^ 0x80000000u : le32(p);
                v.setInt(static_cast<int32_t>(u));
                return;
            }
            case 'B':
                if (c.def.type == ftFloat) {
                    double d;
                    const uint64_t bits = le64(p);
                    std::memcpy(&d, &bits, 8);
                    v.setFloat(d);
                    return;
                }
                [[fallthrough]];
            case 'M':
            case 'G':
            case 'P':
            case 'W': decodeMemo(c, p, raw, v); return;
            default: v.setNull(); return;
        }
    }

    // Level 7: a big-endian double counting milliseconds from 0001-01-01 less one day (that is,
    // 86,400,000 is 0001-01-01 00:00:00); eight zero bytes are no value.
    void decodeTimestamp(const Column& c, const unsigned char* p, std::string_view raw, Value& v) {
        const uint64_t bits = be64(p);
        if (bits == 0) {
            v.setNull();
            return;
        }
        double ms;
        std::memcpy(&ms, &bits, 8);
        Date d;
        TimeOfDay t;
        if (!std::isfinite(ms) || ms < 86400000.0 || ms >= 86400000.0 * 3652060.0) throw badValue(c, "Not a date and time", raw);
        // Whole milliseconds and the fraction apart, each exact in the double.
        const double whole = std::floor(ms);
        const int64_t us = static_cast<int64_t>(whole) * 1000 + std::llround((ms - whole) * 1000.0);
        const int64_t days = us / 86400000000LL;
        const int64_t inDay = us % 86400000000LL;
        if (!dateFromJulian(1721426 + days - 1, d)) throw badValue(c, "Not a date and time", raw);
        t.hour = static_cast<uint8_t>(inDay / 3600000000LL);
        t.minute = static_cast<uint8_t>(inDay / 60000000LL % 60);
        t.second = static_cast<uint8_t>(inDay / 1000000LL % 60);
        t.microsecond = static_cast<uint32_t>(inDay % 1000000LL);
        v.setDateTime(d, t);
    }

    void decodeTemporalText(const Column& c, std::string_view s, Value& v) {
        Date d;
        TimeOfDay t;
        if (s.empty()) {
            v.setNull();
            return;
        }
        if (c.def.type == ftTime) {
            if (!parseTimeText(s, t)) throw badValue(c, "Not a time of day", s);
            v.setTime(t);
            return;
        }
        if (s.size() > 11 && s[10] == ' ' && parseDateText(s.substr(0, 10), d) && parseTimeText(s.substr(11), t))
            v.setDateTime(d, t);
        else
            throw badValue(c, "Not a date and time", s);
    }

    // The block a memo field points to, 0 for none. `strict`: a pointer that is not a number
    // is an error (else 0).
    uint64_t memoBlock(const Column& c, const unsigned char* p, std::string_view raw, bool strict) const {
        if (c.length == 4) return le32(p);
        uint64_t block = 0;
        const std::string_view s = trim(raw);
        for (char ch : s) {
            if (ch < '0' || ch > '9') {
                if (strict) throw badValue(c, "Damaged memo pointer", raw);
                return 0;
            }
            block = block * 10 + static_cast<uint64_t>(ch - '0');
        }
        return block;
    }

    void decodeMemo(const Column& c, const unsigned char* p, std::string_view raw, Value& v) {
        const uint64_t block = memoBlock(c, p, raw, true);
        if (block == 0) {
            v.setNull();
            return;
        }
        if (!m_memo) throw fieldError(c, m_memoMissing);
        m_memoBuf.clear();
        try {
            m_memo->read(block, m_memoBuf);
        } catch (const DbError& e) {
            throw DbError(e.message(), {.table = m_memo->path(), .field = c.def.name, .record = m_index});
        }
        if (c.def.type == ftMemo) {
            v.kind = Value::Kind::Text;
            if (!m_codec.decode(m_memoBuf, v.s)) throw badValue(c, notInCodePage(), m_memoBuf);
            return;
        }
        // Level 7 starts a binary memo with a block header of its own: 01 00 00 01 and the
        // length of what follows (little-endian). It belongs to the block, not to the value.
        std::string_view bytes = m_memoBuf;
        if (m_layout.flavour == Flavour::Level7 && bytes.size() >= 8 && bytes.substr(0, 4) == std::string_view("\x01\x00\x00\x01", 4) &&
            le32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4) == bytes.size() - 8)
            bytes.remove_prefix(8);
        v.setBytes(bytes);
    }

    std::string m_path;
    bool m_salvage = false;
    std::function<void(const std::string&)> m_onRepair;
    int64_t m_repairs = 0;
    std::function<int64_t(int64_t)> m_stored;  // the writer's count, when following one
    FilePtr m_file;
    Layout m_layout;
    const CodePage* m_cp = nullptr;
    int m_codePage = 0;
    bool m_detected = false;
    std::vector<const Column*> m_visible;
    std::vector<FieldDef> m_fields;
    std::optional<MemoFile> m_memo;
    std::string m_memoMissing;  // salvage: why the memo file could not be opened
    std::vector<unsigned char> m_record;
    std::vector<unsigned char> m_chunk;
    int64_t m_bufAt = 0;     // the file offset of m_chunk's first byte
    size_t m_have = 0;       // the bytes of whole records it holds
    int64_t m_next = 0;      // the file offset of the next record
    int64_t m_filePos = -1;  // where the file stands, -1 when not known
    int64_t m_fileSize = 0;
    unsigned char m_live = ' ';  // a live record's deletion flag
    int64_t m_index = 0;  // physical records consumed
    int64_t m_limit = 0;
    std::string m_memoBuf;
    bool m_asciiSafe = false;
    TextCodec m_codec;
};

}  // namespace

std::unique_ptr<RecordReader> openReader(const std::string& path, std::optional<int> codePage,
                                         const EngineOptions& options) {
    return std::make_unique<DbfReader>(path, codePage, options);
}

std::unique_ptr<RecordReader> openFollowingReader(const std::string& path, std::function<int64_t(int64_t)> stored) {
    return std::make_unique<DbfReader>(path, std::nullopt, EngineOptions{}, std::move(stored));
}

}  // namespace dbconv::dbase
