#include "data/dbase/code_pages.h"

#include <array>
#include <cctype>
#include <utility>

namespace dbconv::dbase {

namespace {

struct Ldid {
    uint8_t byte;
    int codePage;
};

// Language-driver bytes and the code page each names; the first entry of a code page is the
// one we write.
constexpr Ldid kLdids[] = {
    {0x03, 1252}, {0x02, 850},  {0x01, 437},  {0x04, 10000}, {0x64, 852},  {0x65, 866},
    {0x66, 865},  {0x67, 861},  {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
    {0x6A, 737},  {0x6B, 857},  {0x7B, 932},  {0x7A, 936},   {0x79, 949},  {0x78, 950},
    {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0x08, 865},   {0x09, 437},  {0x0A, 850},
    {0x0B, 437},  {0x0D, 437},  {0x0E, 850},  {0x0F, 437},   {0x10, 850},  {0x11, 437},
    {0x12, 850},  {0x13, 932},  {0x14, 850},  {0x15, 437},   {0x16, 850},  {0x17, 865},
    {0x18, 437},  {0x19, 437},  {0x1A, 850},  {0x1B, 437},   {0x1C, 863},  {0x1D, 850},
    {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},   {0x25, 850},  {0x26, 866},
    {0x37, 850},  {0x40, 852},  {0x4D, 936},  {0x4E, 949},   {0x4F, 950},  {0x50, 874},
    {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0xF0, 65001},  // not in any dBASE list, but used for UTF-8 by GIS and Python writers
    {0x69, 620},    // Mazovia (Polish DOS), built by CodePage: the system has no converter for it
};

}  // namespace

int codePageOfLdid(uint8_t byte) {
    for (const Ldid& l : kLdids)
        if (l.byte == byte) return l.codePage;
    return 0;
}

uint8_t ldidOfCodePage(int codePage) {
    if (codePage == 65001 || codePage == 620) return 0;  // no standard byte: refuse to write
    for (const Ldid& l : kLdids)
        if (l.codePage == codePage) return l.byte;
    return 0;
}

const CodePage& codePageByNumber(int number) { return CodePage::byNumber(number); }




bool asciiSafe(const CodePage& cp) {
    return cp.singleByte() || cp.number() == 65001 || cp.number() == 936;
}

std::string cpgNameOf(int codePage) {
    if (codePage == 620 || codePage <= 0) return {};
    if (codePage == 65001) return "UTF-8";
    if (codePage >= 28591 && codePage <= 28606) return "8859" + std::to_string(codePage - 28590);
    try {
        return CodePage::byNumber(codePage).name();
    } catch (const std::exception&) {
        return {};
    }
}

bool declarable(int codePage) {
    if (!ldidOfCodePage(codePage) && cpgNameOf(codePage).empty()) return false;
    try {
        codePageByNumber(codePage);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace dbconv::dbase
