// An independent reader for the fault suite: Debian's pxlib prints the record count a Paradox
// table's header gives, then each record's values, tab-separated (text fields, integers and
// numbers; enough for the tables the suite writes). Exit status 2: pxlib cannot open the table.
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints a table as text for comparison with what another program wrote or read. main opens the
// table, prints the record count, then loads one record at a time into a buffer and walks through
// its fields, handing value the place where each begins. value turns that field into text
// according to its type. An unreadable record ends the output early with status 1, after the lines
// already printed.
std::string value(pxdoc_t* doc, const pxfield_t& f, char* data) {
    switch (f.px_ftype) {
        case pxfAlpha: {
            char* v = nullptr;
            // A null and a failed read both become an empty column, which looks the same as an
            // empty text.
            if (PX_get_data_alpha(doc, data, f.px_flen, &v) <= 0 || !v) return "";
            std::string s = v;
            doc->free(doc, v);
            return s;
        }
        case pxfShort: {
            short v = 0;
            return PX_get_data_short(doc, data, f.px_flen, &v) > 0 ? std::to_string(v) : "";
        }
        case pxfLong:
        case pxfAutoInc: {
            long v = 0;
            // The cast keeps the low 32 bits, so where long has 64 bits a value returned as
            // 4294967295 prints as -1.
            return PX_get_data_long(doc, data, f.px_flen, &v) > 0 ? std::to_string(static_cast<int>(v)) : "";
        }
        case pxfNumber:
        case pxfCurrency: {
            double v = 0;
            if (PX_get_data_double(doc, data, f.px_flen, &v) <= 0) return "";
            char buf[64];
            // 17 significant digits are enough to recover the exact double: 0.1 prints as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", v);
            return buf;
        }
        case pxfBCD: {
            char* v = nullptr;
            if (PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), f.px_fdc, &v) <= 0 || !v) return "";
            std::string s = v;
            doc->free(doc, v);
            return s;
        }
        default: return "<type " + std::to_string(int(f.px_ftype)) + ">";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: px_dump TABLE.db\n");
        return 2;
    }
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, argv[1]) != 0) {
        std::fprintf(stderr, "px_dump: pxlib cannot open %s\n", argv[1]);
        return 2;
    }
    PX_set_targetencoding(doc, "UTF-8");
    const int records = PX_get_num_records(doc);
    std::printf("records\t%d\n", records);
    std::vector<char> buffer(static_cast<size_t>(doc->px_head->px_recordsize));
    int status = 0;
    for (int r = 0; r < records; ++r) {
        // Leaving the loop by break, not by return, lets the document be closed and pxlib shut
        // down on this path too.
        if (!PX_get_record(doc, r, buffer.data())) {
            std::fprintf(stderr, "px_dump: record %d cannot be read\n", r + 1);
            status = 1;
            break;
        }
        int offset = 0;
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            const pxfield_t& f = *PX_get_field(doc, i);
            std::printf(i ? "\t%s" : "%s", value(doc, f, buffer.data() + offset).c_str());
            // The offset advances for types shown only as a tag as well, so the fields after them
            // are still read from the right place.
            offset += f.px_flen;
        }
        std::putchar('\n');
    }
    PX_close(doc);
    PX_delete(doc);
    PX_shutdown();
    return status;
}
