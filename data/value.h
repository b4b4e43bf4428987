// One field value as it moves between stores. A record is a vector of these, reused from
// one record to the next so that reading and writing allocate nothing per record once the
// strings have grown to the widest value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbconv {

struct Date {
    int16_t year = 0;   // 1 to 9999
    uint8_t month = 0;  // 1 to 12
    uint8_t day = 0;    // 1 to 31

    bool operator==(const Date&) const = default;
};

struct TimeOfDay {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t microsecond = 0;

    bool operator==(const TimeOfDay&) const = default;
};

class Value {
public:
    enum class Kind : uint8_t {
        Null,
        Text,      // s: UTF-8 text
        Int,       // i
        Float,     // f
        Decimal,   // s: exact decimal in plain form, "-123.4500" ("-" only when negative, "." only with decimals)
        Bool,      // b
        Date,      // date
        Time,      // time
        DateTime,  // date and time
        Bytes,     // s: raw bytes
    };

    Kind kind = Kind::Null;
    bool b = false;
    int64_t i = 0;
    double f = 0;
    Date date;
    TimeOfDay time;
    std::string s;

    bool isNull() const { return kind == Kind::Null; }
    void setNull() { kind = Kind::Null; }
    void setText(std::string_view v) { kind = Kind::Text; s.assign(v); }
    void setBytes(std::string_view v) { kind = Kind::Bytes; s.assign(v); }
    void setDecimal(std::string_view v) { kind = Kind::Decimal; s.assign(v); }
    void setInt(int64_t v) { kind = Kind::Int; i = v; }
    void setFloat(double v) { kind = Kind::Float; f = v; }
    void setBool(bool v) { kind = Kind::Bool; b = v; }
    void setDate(Date v) { kind = Kind::Date; date = v; }
    void setTime(TimeOfDay v) { kind = Kind::Time; time = v; }
    void setDateTime(Date d, TimeOfDay t) { kind = Kind::DateTime; date = d; time = t; }

    // Equal kind and equal content of that kind (for tests and round-trip checks).
    bool operator==(const Value& o) const;
};

using Record = std::vector<Value>;

// The text a value shows in tests and messages: ISO dates, "HH:MM:SS[.ffffff]", "true"/"false",
// shortest round-trip doubles, "hex:..." for bytes, "" for null.
std::string debugText(const Value& v);

}  // namespace dbconv
