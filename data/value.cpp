/*
 * Compares field values and renders them as text. Both operations switch on the kind and read just
 * the members that kind uses, because a reused Value still holds leftovers of earlier records in
 * its other members.
 */
#include "data/value.h"

#include <charconv>
#include <cstdio>

namespace dbconv {

bool Value::operator==(const Value& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::Null: return true;
        // Decimals compare as text, not as numbers: "1.5" and "1.50" differ.
        case Kind::Text:
        case Kind::Decimal:
        case Kind::Bytes: return s == o.s;
        case Kind::Int: return i == o.i;
        // NaN never equals itself, so the second test makes two NaNs match; otherwise a NaN that
        // survived a round trip would look changed.
        case Kind::Float: return f == o.f || (f != f && o.f != o.f);
        case Kind::Bool: return b == o.b;
        case Kind::Date: return date == o.date;
        case Kind::Time: return time == o.time;
        case Kind::DateTime: return date == o.date && time == o.time;
    }
    return false;
}

namespace {

std::string dateText(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string timeText(const TimeOfDay& t) {
    char buf[24];
    // A fraction appears only when it is not zero, padded to six digits: 5000 microseconds gives
    // ".005000".
    if (t.microsecond)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06u", t.hour, t.minute, t.second, t.microsecond);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

std::string debugText(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return "";
        case Value::Kind::Text:
        case Value::Kind::Decimal: return v.s;
        case Value::Kind::Int: return std::to_string(v.i);
        case Value::Kind::Float: {
            char buf[32];
            // to_chars writes no terminating zero, so the string must end at r.ptr.
            auto r = std::to_chars(buf, buf + sizeof buf, v.f);
            return std::string(buf, r.ptr);
        }
        case Value::Kind::Bool: return v.b ? "true" : "false";
        case Value::Kind::Date: return dateText(v.date);
        case Value::Kind::Time: return timeText(v.time);
        case Value::Kind::DateTime: return dateText(v.date) + " " + timeText(v.time);
        case Value::Kind::Bytes: {
            static const char* hex = "0123456789abcdef";
            std::string out = "hex:";
            // Unsigned, since a negative char would index before the digits; byte 0xAF gives "af".
            for (unsigned char c : v.s) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            return out;
        }
    }
    return "";
}

}  // namespace dbconv
