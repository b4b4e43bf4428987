// Where a new local table is built before it replaces the old one: a directory of its own
// beside the table, so that the old table and its companion files stay exactly as they were
// until the new one is put in their place, and that a failure before then leaves nothing.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "data/error.h"
#include "data/table_store.h"

namespace dbconv {

class LocalStage {
public:
    // `path`: the table's file. Makes the directory (mode 0700: no one else can reach, read or
    // replace what is written in it); DbError naming `path` when it cannot.
    explicit LocalStage(std::string path);
    // Not committed: removes the directory and what it holds.
    ~LocalStage();
    LocalStage(const LocalStage&) = delete;
    LocalStage& operator=(const LocalStage&) = delete;

    const std::string& path() const { return m_path; }
    // The file `name` (no directory) while it is being written.
    std::string staged(const std::string& name) const { return m_dir + "/" + name; }
    // The same file once in place.
    std::string placed(const std::string& name) const;
    // The permission bits of the table replaced, for every file of the new one; 0 when there
    // was none (a new file's, then).
    mode_t mode() const { return m_mode; }
    // Renames the files `names`, in this order, into the table's directory, then removes the
    // directory. DbError naming the file that could not be put in place.
    void commit(const std::vector<std::string>& names);
    // `e` with a staged file's name replaced by the name the file has once in place.
    DbError translate(const DbError& e) const;

private:
    std::string m_path;
    std::string m_parent;  // the table's directory
    std::string m_dir;     // the staging directory, empty once committed or removed
    std::string m_prefix;  // m_dir + "/", kept for translate() after commit
    mode_t m_mode = 0;
};

// `writer`, whose errors (its encoders' included) name the table's own files instead of the
// staged ones; `moved` is passed on.
std::unique_ptr<RecordWriter> placedNamesWriter(std::unique_ptr<RecordWriter> writer, const LocalStage& stage);

// A store's staged table: `stage` with the files `names` of the new table, written there
// already, and the writer `open` makes from the staged table's file on first use. commit()
// renames them into place, calls `afterCommit` (the removal of the old table's companions that
// the new one has not) and tells the writer its files moved.
class LocalStagedTable final : public StagedTable {
public:
    using OpenWriter = std::unique_ptr<RecordWriter> (*)(const std::string& path);
    using AfterCommit = void (*)(const std::string& path, const std::vector<std::string>& kept);
    LocalStagedTable(std::unique_ptr<LocalStage> stage, std::vector<std::string> names, OpenWriter open,
                     AfterCommit afterCommit);
    ~LocalStagedTable() override;
    RecordWriter& writer() override;
    void commit() override;

private:
    std::unique_ptr<LocalStage> m_stage;
    std::vector<std::string> m_names;  // the table's file first
    OpenWriter m_open;
    AfterCommit m_afterCommit;
    std::unique_ptr<RecordWriter> m_writer;
};

}  // namespace dbconv
