// Reading: every flavour named by byte 0 (dBASE III/IV/5, level 7, FoxPro 2, Visual FoxPro),
// one record in memory at a time, memo files (.dbt III and IV, .fpt) read at random.
// Damaged input (sizes that do not add up, pointers out of range) is refused with a DbError
// that names the file, the field and the record; nothing is read outside what was checked.
#include "data/dbase/reader.h"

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
#include "data/error.h"

namespace dbconv::dbase {

namespace {

namespace fs = std::filesystem;

class DbfReader final : public RecordReader {
public:
    DbfReader(const std::string& path, std::optional<int> codePage) : m_path(path) {
        m_file.reset(std::fopen(path.c_str(), "rb"));
        if (!m_file) {
            std::error_code ec;
            throw DbError(fs::exists(path, ec) ? "Cannot open table: " + errnoText() : "Table does not exist",
                          {.table = path, .detail = errnoText()});
        }
        m_layout = parseLayout(m_file.get(), path, codePage, m_cp);
        m_asciiSafe = asciiSafe(*m_cp);
        m_codec = {m_cp};
        for (const Column& c : m_layout.columns)
            if (!c.hidden) {
                m_visible.push_back(&c);
                m_fields.push_back(c.def);
            }
        m_limit = m_layout.fileRecords;
        m_record.resize(m_layout.recordLength);
        const size_t per = std::max<size_t>(1, (256 * 1024) / m_layout.recordLength);
        m_chunk.resize(per * m_layout.recordLength);
        std::fseek(m_file.get(), m_layout.headerLength, SEEK_SET);
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }
    int64_t expectedCount() const override {
        // Some writers leave the count at 0 until they close the table.
        return m_layout.headerCount ? std::min<int64_t>(m_layout.headerCount, m_limit) : m_limit;
    }

    bool next(Record& record) override {
        record.resize(m_visible.size());
        while (m_index < m_limit) {
            const unsigned char* rec = fetch();
            if (!rec) return false;
            ++m_index;
            const unsigned char flag = rec[0];
            if (flag == 0x1A) {
                m_limit = m_index;
                return false;
            }
            // Beyond the header's count only well-formed records are believed (padding, junk).
            if (m_index > m_layout.headerCount && flag != ' ' && flag != '*') {
                m_limit = m_index;
                return false;
            }
            if (flag == '*') continue;
            for (size_t k = 0; k < m_visible.size(); ++k) decode(*m_visible[k], rec, record[k]);
            return true;
        }
        return false;
    }

private:
    const unsigned char* fetch() {
        if (m_pos >= m_have) {
            const int64_t left = m_limit - m_index;
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(m_chunk.size() / m_layout.recordLength))) *
                                m_layout.recordLength;
            m_have = want ? std::fread(m_chunk.data(), 1, want, m_file.get()) : 0;
            m_have -= m_have % m_layout.recordLength;
            m_pos = 0;
            if (m_have == 0) return nullptr;
        }
        const unsigned char* r = m_chunk.data() + m_pos;
        m_pos += m_layout.recordLength;
        return r;
    }

    DbError fieldError(const Column& c, const std::string& message) const {
        return DbError(message, {.table = m_path, .field = c.def.name, .record = m_index});
    }

    bool nullFlag(const unsigned char* rec, int bit) const {
        if (bit < 0) return false;
        return (rec[m_layout.nullFlagsOffset + bit / 8] >> (bit % 8)) & 1;
    }

    MemoFile& memo(const Column& c) {
        if (m_memo) return *m_memo;
        const bool fox = m_layout.flavour == Flavour::Vfp || m_layout.flavour == Flavour::FoxPro;
        std::string path = findCompanion(m_path, fox ? "fpt" : "dbt");
        bool fpt = fox;
        if (path.empty()) {
            path = findCompanion(m_path, fox ? "dbt" : "fpt");
            fpt = !fox;
        }
        if (path.empty()) throw fieldError(c, "Memo file not found (.dbt or .fpt beside the table)");
        FilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) throw fieldError(c, "Cannot open the memo file " + path + ": " + errnoText());
        const bool dbase4 = m_layout.version == 0x8B || m_layout.version == 0x8E || m_layout.version == 0xCB ||
                            m_layout.flavour == Flavour::Level7;
        m_memo.emplace(std::move(f), path, fpt, dbase4);
        return *m_memo;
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
                m_codec.decode(data, v.s);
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
                    case NumStatus::TooPrecise:
                        throw fieldError(c, "Numeric value has more decimals than its field: " + std::string(trim(raw)));
                    case NumStatus::TooLarge: throw fieldError(c, "Numeric value out of range: " + std::string(trim(raw)));
                }
                return;
            case 'D': {
                Date d;
                if (parseDateText(raw, d))
                    v.setDate(d);
                else
                    v.setNull();
                return;
            }
            case 'L':
                switch (p[0]) {
                    case 'T': case 't': case 'Y': case 'y': v.setBool(true); return;
                    case 'F': case 'f': case 'N': case 'n': v.setBool(false); return;
                    default: v.setNull(); return;
                }
            case 'T':
            case '@': {
                Date d;
                TimeOfDay t;
                if (isBlank(raw)) {
                    v.setNull();
                    return;
                }
                if (dateFromJulian(le32(p), d) && timeFromMs(le32(p + 4), t))
                    v.setDateTime(d, t);
                else if (c.letter == '@' && dateFromJulian(be32(p), d) && timeFromMs(be32(p + 4), t))
                    v.setDateTime(d, t);
                else
                    v.setNull();
                return;
            }
            case 'Y': setScaled(static_cast<int64_t>(le64(p)), 4, v); return;
            case 'O': {
                // Level 7 stores doubles so that their bytes sort like the numbers: the sign
                // bit set for a positive value, every bit inverted for a negative one. The only
                // other writer of O (javadbf, in VFP tables) only flips the sign bit.
                uint64_t bits = be64(p);
                const uint64_t sign = uint64_t(1) << 63;
                if (bits & sign)
                    bits &= ~sign;
                else
                    bits = m_layout.flavour == Flavour::Level7 ? ~bits : bits | sign;
                double d;
                std::memcpy(&d, &bits, 8);
                v.setFloat(d);
                return;
            }
            case 'I':
            case '+': {
                const bool level7 = c.letter == '+' || m_layout.flavour == Flavour::Level7;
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

    void decodeTemporalText(const Column& c, std::string_view s, Value& v) {
        Date d;
        TimeOfDay t;
        if (c.def.type == ftTime) {
            if (parseTimeText(s, t))
                v.setTime(t);
            else
                v.setNull();
            return;
        }
        if (s.size() > 11 && s[10] == ' ' && parseDateText(s.substr(0, 10), d) && parseTimeText(s.substr(11), t))
            v.setDateTime(d, t);
        else
            v.setNull();
    }

    void decodeMemo(const Column& c, const unsigned char* p, std::string_view raw, Value& v) {
        uint64_t block = 0;
        if (c.length == 4) {
            block = le32(p);
        } else {
            const std::string_view s = trim(raw);
            for (char ch : s) {
                if (ch < '0' || ch > '9') throw fieldError(c, "Damaged memo pointer: " + std::string(s));
                block = block * 10 + static_cast<uint64_t>(ch - '0');
            }
        }
        if (block == 0) {
            v.setNull();
            return;
        }
        MemoFile& m = memo(c);
        m_memoBuf.clear();
        try {
            m.read(block, m_memoBuf);
        } catch (const DbError& e) {
            throw DbError(e.message(), {.table = m.path(), .field = c.def.name, .record = m_index});
        }
        if (c.def.type == ftMemo) {
            v.kind = Value::Kind::Text;
            m_codec.decode(m_memoBuf, v.s);
        } else {
            v.setBytes(m_memoBuf);
        }
    }

    std::string m_path;
    FilePtr m_file;
    Layout m_layout;
    const CodePage* m_cp = nullptr;
    std::vector<const Column*> m_visible;
    std::vector<FieldDef> m_fields;
    std::optional<MemoFile> m_memo;
    std::vector<unsigned char> m_record;
    std::vector<unsigned char> m_chunk;
    size_t m_pos = 0, m_have = 0;
    int64_t m_index = 0;  // physical records consumed
    int64_t m_limit = 0;
    std::string m_memoBuf;
    bool m_asciiSafe = false;
    TextCodec m_codec;
};

}  // namespace

std::unique_ptr<RecordReader> openReader(const std::string& path, std::optional<int> codePage) {
    return std::make_unique<DbfReader>(path, codePage);
}

}  // namespace dbconv::dbase
