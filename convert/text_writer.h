// The buffered writer of the text exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbconv {

// A text file written from its start through a buffer. open() creates the file or empties
// it, refusing one that is also one of the files `spared` (the table being exported, reached
// through a link) and one that another export is writing; close() writes out the buffer and makes the file reach the disk. Every failure throws
// the text-file error of its errno (textFileError). Dropping an open writer closes it without
// writing out what the buffer still holds.
class TextFileWriter {
public:
    TextFileWriter() = default;
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void open(const std::string& path, const std::vector<std::string>& spared = {});
    bool isOpen() const { return m_fd >= 0; }
    // The bytes still to write.
    std::string& buffer() { return m_buffer; }
    // Writes the buffer out once it holds a block or more. Called at line ends only: a write that
    // fails leaves the file ending with the last whole line before the buffer.
    void flushIfFull() {
        if (m_buffer.size() >= kBlock) flush();
    }
    void flush();
    void close();

private:
    static constexpr size_t kBlock = 1 << 18;
    std::string m_path;
    int m_fd = -1;
    uint64_t m_written = 0;  // bytes in the file
    static constexpr uint64_t kWritebackStep = 8 << 20;
    uint64_t m_unsynced = 0;  // bytes written since the disk was last asked to write
    std::string m_buffer;
};

}  // namespace dbconv
