// The damaged-table campaign's independent Paradox reader: Debian's pxlib prints the header's
// record count and code page ({"records":N,"cp":C}), then one JSON array per record, each value
// tagged with its kind (text as hex bytes in the table's code page). Blob fields are read only
// when the blob file is given (pxlib smashes its stack on some .MB files), else shown as "?".
// Exit status 2: pxlib cannot open the table; 1: a record cannot be read.
extern "C" {
#include <paradox.h>
}
#include <cstdio>
#include <string>
#include <vector>
#include <cmath>
#include <cstring>
static void hex(const char* p, int n) { std::printf("\""); for (int i = 0; i < n; ++i) std::printf("%02x", (unsigned char)p[i]); std::printf("\""); }
// JSON as Python reads it: NaN and Infinity spelt its way.
static void dbl(const char* kind, double v) {
    if (std::isnan(v)) std::printf("[\"%s\",NaN]", kind);
    else if (std::isinf(v)) std::printf("[\"%s\",%sInfinity]", kind, v < 0 ? "-" : "");
    else std::printf("[\"%s\",%.17g]", kind, v);
}
static void errh(pxdoc_t*, int, const char* msg, void*) { std::fprintf(stderr, "pxlib: %s\n", msg); }
int main(int argc, char** argv) {
    PX_boot();
    pxdoc_t* doc = PX_new2(errh, nullptr, nullptr, nullptr);
    if (PX_open_file(doc, argv[1]) != 0) { std::fprintf(stderr, "cannot open\n"); return 2; }
    if (argc > 2 && PX_set_blob_file(doc, argv[2]) != 0) { std::fprintf(stderr, "cannot open blob file\n"); return 3; }
    const int records = PX_get_num_records(doc);
    std::printf("{\"records\":%d,\"cp\":%d}\n", records, doc->px_head->px_doscodepage);
    std::vector<char> buffer(doc->px_head->px_recordsize + 16);
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, buffer.data())) { std::fprintf(stderr, "record %d cannot be read\n", r + 1); return 1; }
        int off = 0; std::printf("[");
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            const pxfield_t& f = *PX_get_field(doc, i); char* d = buffer.data() + off; if (i) std::printf(",");
            switch (f.px_ftype) {
            case pxfAlpha: { char* v = nullptr; if (PX_get_data_alpha(doc, d, f.px_flen, &v) > 0 && v) { std::printf("[\"s\","); hex(v, (int)strlen(v)); std::printf("]"); doc->free(doc, v);} else std::printf("null"); break; }
            case pxfShort: { short v; if (PX_get_data_short(doc, d, f.px_flen, &v) > 0) std::printf("[\"n\",%d]", v); else std::printf("null"); break; }
            case pxfLong: case pxfAutoInc: { long v; if (PX_get_data_long(doc, d, f.px_flen, &v) > 0) std::printf("[\"n\",%ld]", v); else std::printf("null"); break; }
            case pxfDate: { long v; if (PX_get_data_long(doc, d, f.px_flen, &v) > 0) { int y, m, dd; PX_SdnToGregorian(v + 1721425, &y, &m, &dd); std::printf("[\"d\",\"%04d-%02d-%02d\"]", y, m, dd);} else std::printf("null"); break; }
            case pxfTime: { long v; if (PX_get_data_long(doc, d, f.px_flen, &v) > 0) std::printf("[\"tm\",%ld]", v); else std::printf("null"); break; }
            case pxfNumber: case pxfCurrency: { double v; if (PX_get_data_double(doc, d, f.px_flen, &v) > 0) dbl("n", v); else std::printf("null"); break; }
            case pxfTimestamp: { double v; if (PX_get_data_double(doc, d, f.px_flen, &v) > 0) dbl("ts", v); else std::printf("null"); break; }
            case pxfLogical: { char v; if (PX_get_data_byte(doc, d, f.px_flen, &v) > 0) std::printf("[\"b\",%s]", v ? "true" : "false"); else std::printf("null"); break; }
            case pxfBCD: { char* v = nullptr; if (PX_get_data_bcd(doc, (unsigned char*)d, f.px_fdc, &v) > 0 && v) { std::printf("[\"bcd\",\"%s\"]", v); doc->free(doc, v);} else std::printf("null"); break; }
            case pxfBytes: { char* v = nullptr; if (PX_get_data_bytes(doc, d, f.px_flen, &v) > 0 && v) { std::printf("[\"x\","); hex(v, f.px_flen); std::printf("]"); doc->free(doc, v);} else std::printf("null"); break; }
            case pxfMemoBLOb: case pxfFmtMemoBLOb: case pxfBLOb: case pxfOLE: case pxfGraphic: {
                if (argc <= 2) { std::printf("\"?\""); break; } int mod = 0, size = 0; char* v = nullptr;
                int rc = f.px_ftype == pxfGraphic ? PX_get_data_graphic(doc, d, f.px_flen, &mod, &size, &v) : PX_get_data_blob(doc, d, f.px_flen, &mod, &size, &v);
                if (rc > 0 && v) { std::printf("[\"%s\",", f.px_ftype == pxfMemoBLOb ? "m" : "x"); hex(v, size); std::printf("]"); doc->free(doc, v);} else if (rc < 0) std::printf("\"ERR\""); else std::printf("null"); break; }
            default: std::printf("\"type%d\"", f.px_ftype);
            }
            off += f.px_flen;
        }
        std::printf("]\n");
    }
    return 0;
}
