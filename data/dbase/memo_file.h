// The memo files of dBASE tables, read at random: dBASE III and IV .dbt, FoxPro .fpt.
#pragma once

#include <cstdint>
#include <string>

#include "data/dbase/files.h"

namespace dbconv::dbase {

constexpr int64_t kMaxMemo = 64 << 20;

class MemoFile {
public:
    // `fpt`: a FoxPro memo file; `dbase4`: a dBASE IV/level-7 .dbt, whose header may set
    // the block size.
    // `growing`: a memo file that a writer of this process still appends to; its size is
    // asked for again when a memo seems to lie past its end, and nothing is read ahead.
    MemoFile(FilePtr file, std::string path, bool fpt, bool dbase4, bool growing = false);

    const std::string& path() const { return m_path; }

    // Appends the memo at `block` to `out`. Throws with a message (the caller adds the field
    // and record) when the pointer or the stored length leaves the file.
    // At most `limit` bytes are taken (a sample of the text).
    void read(uint64_t block, std::string& out, int64_t limit = kMaxMemo);

private:
    void readBytes(uint64_t offset, uint64_t len, std::string& out);
    // Whether the file holds its bytes up to `end`.
    bool holds(uint64_t end);

    FilePtr m_file;
    std::string m_path;
    bool m_fpt;
    int64_t m_size = 0;
    int m_blockSize = 512;
    bool m_growing = false;
};

}  // namespace dbconv::dbase
