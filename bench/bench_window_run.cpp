// The cost of keeping the window alive during a copy: the same DBF-to-DB copy run bare, as the
// command line runs it, and inside a BusyRun as the window runs it (status panel updated and
// events let through every 100 ms), on Qt's offscreen platform. Prints both times, best of 5.
#include <QApplication>
#include <cstring>
#include <string>

#include "app/busy_run.h"
#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "bench_support.h"
#include "convert/table_copy.h"
#include "data/engine.h"

using namespace dbconv;

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, "bench_window_run --records N --dir WORKDIR");
    const long long n = options.records;
    const std::string dir = options.dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;  // the options are ours, none Qt's
    QApplication app(qtArgc, argv);
    ProgramWindows windows;
    Form2->show();

    {
        TTable source;
        source.setDatabaseName(dir);
        source.setTableName("window_src.dbf");
        source.FieldDefs = {bench::field("ID", ftInteger), bench::field("NAME", ftString, 30),
                            bench::field("AMOUNT", ftBCD, 12, 2), bench::field("BORN", ftDate)};
        source.CreateTable();
        for (long long k = 0; k < n; ++k) {
            source.Append();
            source.setFieldValue(0, [&] { Value v; v.setInt(k); return v; }());
            source.setFieldText(1, "Name number " + std::to_string(k));
            source.setFieldValue(2, [&] { Value v; v.setDecimal(std::to_string(k % 100000) + ".25"); return v; }());
            source.setFieldValue(3, [&] { Value v; v.setDate({2000, 1, uint8_t(1 + k % 28)}); return v; }());
            source.Post();
        }
        source.Close();
    }

    auto once = [&](bool window) {
        TQuery query1;
        std::vector<std::unique_ptr<TTable>> tables;
        EngineObjects objects{query1, tables};
        const auto start = bench::Clock::now();
        int64_t moved = 0;
        if (window) {
            BusyRun busy(Form2->StatusBar1);
            moved = runTableCopy(DbfToDb, {dir, "window_src", dir, "window_dst"}, objects, busy.progress());
        } else {
            moved = runTableCopy(DbfToDb, {dir, "window_src", dir, "window_dst"}, objects);
        }
        const double t = bench::seconds(start);
        if (moved != n) std::printf("moved %lld of %lld records\n", static_cast<long long>(moved), n);
        return t;
    };
    double bare = 1e9, windowed = 1e9;
    for (int round = 0; round < 5; ++round) {
        bare = std::min(bare, once(false));
        windowed = std::min(windowed, once(true));
    }
    std::printf("window run, %lld records DBF->DB: bare %.3f s, in the window %.3f s (%.2fx)\n", n, bare, windowed,
                windowed / bare);
    return 0;
}
