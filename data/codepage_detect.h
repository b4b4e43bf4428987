// The code page of a local table that declares none (dBASE language-driver byte 0 and no .cpg,
// an unknown level-7 driver name, Paradox 3.x), found from a sample of its text.
//
// How a store uses it, at open and only when the table declares no code page:
//   CodePageSample sample;
//   for each record while !sample.full() and fewer than kCodePageSampleReadBytes were read:
//       sample.add(bytes of each character field and text memo, as stored);
//   int cp = sample.detect(defaultCodePage);   // 1252, or 437 for Paradox 3.x
// then reopen or rewind, and report codePageDetected() true. A table with no byte above 0x7F
// in the sample reads in the default, exactly as without detection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dbconv {

// Most bytes of text the detector looks at: a few thousand values carry ample evidence, and
// the cost of opening a table stays bounded whatever its size.
constexpr size_t kCodePageSampleBytes = 64 * 1024;
// Most bytes of a table (records and memos) a store reads to collect its sample, so that a
// large table whose text is all ASCII is not read whole at open.
constexpr size_t kCodePageSampleReadBytes = 4 * 1024 * 1024;

// The code pages a table without a declared one may be in, in the order that settles a tie
// after the default: the Western ones, the Central European ones, the Cyrillic ones. UTF-8
// (65001) is tried too when the sample is valid UTF-8.
inline constexpr int kDetectableCodePages[] = {1252, 850, 437, 852, 1250, 866, 1251, 20866};

// The code page `sample` (text bytes of a table, values separated by any ASCII control or
// blank) most likely is in: the candidate whose decoding looks most like natural-language text
// (letters of one language, in natural case, against symbols, box drawing, unassigned codes
// and C1 controls). `defaultCodePage` wins ties and weak evidence, so plain ASCII and clearly
// Western text read in it.
int detectCodePage(std::string_view sample, int defaultCodePage);

// The bytes a store collects for detectCodePage: only values holding a byte above 0x7F are
// kept (ASCII reads the same in every candidate), at most kCodePageSampleBytes in all.
class CodePageSample {
public:
    // Adds the stored bytes of one text value (trailing padding may be left on).
    void add(std::string_view value);
    // Nothing more is needed.
    bool full() const { return m_bytes.size() >= kCodePageSampleBytes; }
    const std::string& bytes() const { return m_bytes; }
    int detect(int defaultCodePage) const { return detectCodePage(m_bytes, defaultCodePage); }

private:
    std::string m_bytes;
};

}  // namespace dbconv
