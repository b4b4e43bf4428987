// A process killed while it appends leaves a table that reads back as a prefix of what it
// appended: the header counts only records whose data reached the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

class ParadoxInterrupted : public TempDirTest {};

Record recordOf(int k) {
    return {integer(k), text("ligne " + std::to_string(k)), k % 7 ? null() : text(std::string(900, char('a' + k % 26)))};
}

TEST_F(ParadoxInterrupted, KilledWriterLeavesAReadablePrefix) {
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        const TableRef t = ref(keyed ? "k.db" : "n.db");
        TableSchema schema{{{"N", ftInteger}, {"S", ftString, 20}, {"M", ftMemo}}, {}};
        if (keyed) schema.indexes = {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}};
        paradoxStore().create(t, schema);
        const int signalAt = 30000;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            auto w = paradoxStore().openAppend(t);
            for (int k = 1;; ++k) {
                w->append(recordOf(k));
                if (k == signalAt) (void)!::write(fds[1], "x", 1);
            }
        }
        ::close(fds[1]);
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::close(fds[0]);
        ::usleep(20000);  // killed while it goes on appending
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        const Table back = readAll(t);
        // The writer counts its records every few thousand: all those before the signal but
        // the last few thousand at most are in the table.
        ASSERT_GE(back.records.size(), size_t(signalAt - 5000));
        for (size_t r = 0; r < back.records.size(); ++r) ASSERT_EQ(back.records[r], recordOf(int(r) + 1)) << r;
        // The table takes records again where its count ends.
        auto w = paradoxStore().openAppend(t);
        w->append(recordOf(int(back.records.size()) + 1));
        w->finish();
        const Table again = readAll(t);
        ASSERT_EQ(again.records.size(), back.records.size() + 1);
        EXPECT_EQ(again.records.back(), recordOf(int(again.records.size())));
    }
}

}  // namespace
}  // namespace dbconv::testing
