// The buffered writer of the text exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbconv {

// A text file written from its start through a buffer. open() refuses a file that is also one
// of the files `spared` (the table being exported, reached through a link) and one that another
// export is writing, and opens a new file beside it; commit() puts the new file in place of the
// old one (a link at the path is replaced, not followed), which until then is left exactly as
// it was. Where the directory takes no new file, the file itself is written, emptied only at
// commit(). A pipe or a device is written as it is. close() commits when nothing did, writes
// out the buffer and makes the file reach the disk. Every failure throws the text-file error of
// its errno (textFileError), naming the file the user gave. Dropping an open writer closes it
// without writing out what the buffer still holds; one not committed leaves the old file.
class TextFileWriter {
public:
    TextFileWriter() = default;
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void open(const std::string& path, const std::vector<std::string>& spared = {});
    bool isOpen() const { return m_fd >= 0; }
    bool committed() const { return m_committed; }
    // Called once the first line is in the buffer: from then on the file holds this export.
    void commit();
    // The bytes still to write.
    std::string& buffer() { return m_buffer; }
    // Writes the buffer out once it holds a block or more. Called at line ends only: a write that
    // fails leaves the file ending with the last whole line before the buffer.
    void flushIfFull() {
        if (m_buffer.size() >= kBlock) flush();
    }
    void flush();
    void close();
    // After a failure: a committed file is closed as close() does (keeping the lines before the
    // failure), one not committed is dropped, the old file left as it was. Reports nothing.
    void closeAfterFailure();

private:
    void release();

    static constexpr size_t kBlock = 1 << 18;
    std::string m_path;
    std::string m_staged;    // the new file beside the old one, until commit() renames it
    int m_fd = -1;
    int m_oldFd = -1;        // the file replaced, held (and locked) until the end
    bool m_committed = false;
    bool m_inPlace = false;  // the file itself, emptied at commit()
    uint64_t m_written = 0;  // bytes in the file
    static constexpr uint64_t kWritebackStep = 8 << 20;
    uint64_t m_unsynced = 0;  // bytes written since the disk was last asked to write
    std::string m_buffer;
};

}  // namespace dbconv
