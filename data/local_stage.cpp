/*
 * Builds a new local table in a directory of its own beside the old one and renames the finished
 * files into place on commit. LocalStage owns that directory and the mapping between staged and
 * final names; LocalStagedTable drives it, opening the writer on demand and doing the commit.
 * Writers and encoders are wrapped so that a DbError raised on a staged path leaves with the final
 * path. The wrappers keep a reference to the stage, so the stage has to outlive them.
 */
#include "data/local_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace dbconv {

namespace fs = std::filesystem;

LocalStage::LocalStage(std::string path) : m_path(std::move(path)) {
    const fs::path p(m_path);
    // A bare file name has no parent path, so "orders.db" is staged under "./" and later placed as
    // "./orders.db".
    m_parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    struct stat old {};
    // The mask drops the file type and keeps the permission bits: a regular file with st_mode
    // 0100640 gives 0640. stat follows a symbolic link, so the bits are those of the table it
    // points to.
    if (::stat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) m_mode = old.st_mode & 07777;
    std::string pattern = m_parent + "/.dbconv-XXXXXX";
    // mkdtemp overwrites the XXXXXX in pattern itself, so pattern holds the real name afterwards.
    // A directory made inside the table's own keeps both on one file system, which rename needs.
    if (!::mkdtemp(pattern.data()))
        throw DbError("Cannot create a file beside the table: " + std::string(std::strerror(errno)), {.table = m_path});
    m_dir = pattern;
    m_prefix = m_dir + "/";
}

LocalStage::~LocalStage() {
    if (m_dir.empty()) return;
    // The error_code form reports a failed removal through ec instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string LocalStage::placed(const std::string& name) const { return m_parent + "/" + name; }

// Stops at the first rename that fails; m_dir is then still set, so the destructor removes
// whatever remains staged.
void LocalStage::commit(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (std::rename(staged(name).c_str(), placed(name).c_str()) != 0) {
            // Saved first, because building the strings of the error may change errno.
            const int err = errno;
            throw DbError("Cannot replace the table file", {.table = placed(name), .detail = std::strerror(err)});
        }
    }
    // The files are in place by now, so a directory that cannot be removed is no reason to fail.
    // Once m_dir is empty staged() gives no usable path, which is why writer() looks at
    // m_committed.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    m_dir.clear();
}

// With the prefix "/data/.dbconv-a1B2c3/", an error on "/data/.dbconv-a1B2c3/orders.db" comes back
// naming "/data/orders.db". A table outside the staging directory leaves the error unchanged.
DbError LocalStage::translate(const DbError& e) const {
    const std::string& table = e.context().table;
    if (table.compare(0, m_prefix.size(), m_prefix) != 0) return e;
    DbError::Context c = e.context();
    c.table = placed(table.substr(m_prefix.size()));
    return DbError(e.message(), c);
}

namespace {

// Runs one call of the wrapped writer so that an error names the user's table, not the staged
// file.
template <class Call>
void translated(const LocalStage& stage, Call&& call) {
    try {
        call();
    } catch (const DbError& e) {
        throw stage.translate(e);
    }
}

class PlacedNamesEncoder final : public RecordEncoder {
public:
    PlacedNamesEncoder(std::unique_ptr<RecordEncoder> inner, const LocalStage& stage)
        : m_inner(std::move(inner)), m_stage(stage) {}
    size_t recordBytes() const override { return m_inner->recordBytes(); }
    void encode(const Record& record, int64_t number, unsigned char* out) override {
        translated(m_stage, [&] { m_inner->encode(record, number, out); });
    }

private:
    std::unique_ptr<RecordEncoder> m_inner;
    const LocalStage& m_stage;
};

class PlacedNamesWriter final : public RecordWriter {
public:
    PlacedNamesWriter(std::unique_ptr<RecordWriter> inner, const LocalStage& stage)
        : m_inner(std::move(inner)), m_stage(stage) {}
    const std::vector<FieldDef>& fields() const override { return m_inner->fields(); }
    void append(const Record& record) override {
        translated(m_stage, [&] { m_inner->append(record); });
    }
    void finish() override {
        translated(m_stage, [&] { m_inner->finish(); });
    }
    std::unique_ptr<RecordEncoder> encoder() const override {
        std::unique_ptr<RecordEncoder> inner = m_inner->encoder();
        // The null is passed on, so the caller still sees that the inner writer offers no encoder.
        if (!inner) return nullptr;
        return std::make_unique<PlacedNamesEncoder>(std::move(inner), m_stage);
    }
    void appendEncoded(const unsigned char* records, size_t count) override {
        translated(m_stage, [&] { m_inner->appendEncoded(records, count); });
    }
    void moved(const std::string& path) override { m_inner->moved(path); }
    void onStored(std::function<void(int64_t records)> stored) override { m_inner->onStored(std::move(stored)); }

private:
    std::unique_ptr<RecordWriter> m_inner;
    const LocalStage& m_stage;
};

}  // namespace

std::unique_ptr<RecordWriter> placedNamesWriter(std::unique_ptr<RecordWriter> writer, const LocalStage& stage) {
    return std::make_unique<PlacedNamesWriter>(std::move(writer), stage);
}

// `names` must not be empty, since writer() and commit() take its first element as the table's
// file.
LocalStagedTable::LocalStagedTable(std::unique_ptr<LocalStage> stage, std::vector<std::string> names,
                                   OpenWriter open, AfterCommit afterCommit)
    : m_stage(std::move(stage)), m_names(std::move(names)), m_open(open), m_afterCommit(afterCommit) {}

// The writer goes first: an uncommitted one may still complete its files in the staging
// directory, which goes with them.
LocalStagedTable::~LocalStagedTable() {
    m_writer.reset();
    m_stage.reset();
}

RecordWriter& LocalStagedTable::writer() {
    if (!m_writer) {
        // A writer first asked for after the commit opens the file in its final place.
        const std::string file = m_committed ? m_stage->placed(m_names.front()) : m_stage->staged(m_names.front());
        try {
            m_writer = placedNamesWriter(m_open(file), *m_stage);
        } catch (const DbError& e) {
            // m_open runs before there is a wrapper around the writer, so its errors are
            // translated here.
            throw m_stage->translate(e);
        }
    }
    return *m_writer;
}

void LocalStagedTable::commit() {
    if (m_committed) return;
    // The companions first: the table never stands in place without the files it names.
    std::vector<std::string> order(m_names.begin() + 1, m_names.end());
    // For orders.db, orders.mb and orders.px the renames run orders.mb, orders.px, orders.db.
    order.push_back(m_names.front());
    m_stage->commit(order);
    m_committed = true;
    std::vector<std::string> kept;
    for (const std::string& n : m_names) kept.push_back(m_stage->placed(n));
    if (m_afterCommit) m_afterCommit(m_stage->path(), kept);
    // Only a writer opened before the commit needs telling; a later one starts from the final
    // path.
    if (m_writer) m_writer->moved(m_stage->path());
}

}  // namespace dbconv
