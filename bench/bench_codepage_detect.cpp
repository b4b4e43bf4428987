// The cost of finding the code page of a table that declares none: the detector over one full
// sample (kCodePageSampleBytes), as a store runs it once at open, for samples of several kinds.
//   bench_codepage_detect --records N   (N / 1000 runs per sample kind, at least 20)
// Target: under 10 ms per sample, i.e. opening a table costs at most that beyond reading the
// sample's bytes, whatever the table's size. The single decode of the same bytes is shown as
// the anchor (a detection decodes the sample in each candidate and scores each reading).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "data/codepage.h"
#include "data/codepage_detect.h"

using namespace dbconv;

namespace {

// A full sample of values made of `text` (UTF-8) stored in `codePage`.
std::string sampleOf(std::string_view text, int codePage) {
    std::string bytes;
    if (!CodePage::byNumber(codePage).encode(text, bytes)) std::abort();
    CodePageSample sample;
    while (!sample.full()) sample.add(bytes);
    return sample.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    // --dir is taken, as by every benchmark, and not used: nothing is written.
    const long records =
        static_cast<long>(bench::options(argc, argv, "bench_codepage_detect --records N [--dir WORKDIR]").records);
    const long runs = std::max(20L, records / 1000);

    struct Kind {
        const char* name;
        std::string bytes;
        int expected;
    };
    std::string ascii(kCodePageSampleBytes, 'a');
    for (size_t k = 7; k < ascii.size(); k += 8) ascii[k] = ' ';
    const Kind kinds[] = {
        {"French, CP850", sampleOf("Le château de la reine était situé près d'une forêt où l'on pêchait.", 850), 850},
        {"German, Windows-1252", sampleOf("Die Straße führt über die Brücke zum Märchenschloss.", 1252), 1252},
        {"Czech, CP852", sampleOf("Ve středu jsme jeli vlakem do Brna na návštěvu babičky.", 852), 852},
        {"Russian, KOI8-R", sampleOf("Мы перенесли все записи старой таблицы в новую базу данных.", 20866), 20866},
        {"Russian, UTF-8", sampleOf("Мы перенесли все записи старой таблицы в новую базу данных.", 65001), 65001},
    };
    std::printf("bench_codepage_detect: samples of %zu bytes, %ld runs each\n", kCodePageSampleBytes, runs);
    int status = 0;
    for (const Kind& k : kinds) {
        int detected = 0;
        double best = 1e9, decodeBest = 1e9;
        for (long r = 0; r < runs; ++r) {
            auto t0 = bench::Clock::now();
            detected = detectCodePage(k.bytes, 1252);
            best = std::min(best, bench::seconds(t0));
            std::string text;
            t0 = bench::Clock::now();
            CodePage::byNumber(k.expected).decode(k.bytes, text);
            decodeBest = std::min(decodeBest, bench::seconds(t0));
        }
        if (detected != k.expected) {
            std::fprintf(stderr, "bench_codepage_detect: %s detected as %d\n", k.name, detected);
            status = 1;
        }
        std::printf("  %-22s detect %.2f ms (%.0f MB/s), one decode %.3f ms; target <= 10 ms\n", k.name, best * 1e3,
                    k.bytes.size() / best / 1e6, decodeBest * 1e3);
    }
    double asciiBest = 1e9;
    for (long r = 0; r < runs; ++r) {
        const auto t0 = bench::Clock::now();
        if (detectCodePage(ascii, 1252) != 1252) status = 1;
        asciiBest = std::min(asciiBest, bench::seconds(t0));
    }
    std::printf("  %-22s detect %.3f ms (no byte above 0x7F: the default at once)\n", "ASCII", asciiBest * 1e3);
    return status;
}
