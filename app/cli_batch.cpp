/*
 * Runs a list of table copies, or dry runs of them, on a few worker threads and prints a report in
 * the order the jobs were given. Workers draw positions from one atomic counter and each fills the
 * result entry of its own job, so the results need no lock; the calling thread reads them after
 * joining. Meanwhile each worker publishes its state in an atomic slot, which the calling thread
 * polls to redraw a progress block on standard error. Messages and that block share one lock, and
 * the final report goes to standard output.
 */
#include "app/cli_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "convert/store_copy.h"
#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {

namespace {

using Clock = std::chrono::steady_clock;

// NotStarted stays on tables that no worker took because the run was stopped. Failed means that an
// exception ended the job, also in a dry run; WouldStop is a dry run that returned the failure the
// copy would meet.
enum class Outcome { NotStarted, Copied, Verified, Differs, Failed, WouldCopy, WouldStop };

struct TableResult {
    Outcome outcome = Outcome::NotStarted;
    int64_t records = 0;
    double seconds = 0;
    std::string message;          // the failure, or the difference found
    std::vector<FieldDef> fields;  // dry run: the destination's
    SourceFindings found;
};

// The table a worker is on, for the progress lines.
struct Slot {
    // Index into the jobs as given, not into the start order; -1 while the worker holds no table,
    // and the display skips such a slot.
    std::atomic<int> job{-1};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> expected{-1};
    std::atomic<bool> verifying{false};
    std::atomic<int64_t> copied{0};  // while verifying: the records the copy moved
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One decimal with the French decimal comma: 12.34 gives "12,3 s".
std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    std::string t = buf;
    for (char& c : t)
        if (c == '.') c = ',';
    return t + " s";
}

std::string codePageText(int number) {
    std::string name = std::to_string(number);
    try {
        name += " (" + CodePage::byNumber(number).name() + ")";
    } catch (const DbError&) {
    }
    return name;
}

std::string fieldText(const FieldDef& f) {
    std::string t = f.name + " " + fieldTypeName(f.type);
    if (f.type == ftString || f.type == ftBytes || f.type == ftVarBytes) t += "(" + std::to_string(f.size) + ")";
    if (f.type == ftBCD) t += "(" + std::to_string(f.size) + "," + std::to_string(f.decimals) + ")";
    return t;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Standard error shared by the workers and the progress lines: a message first wipes the
// progress block, which the next tick draws again.
class Terminal {
public:
    explicit Terminal(bool live) : m_live(live) {}

    void message(const std::string& text) {
        quiet([&] { std::fprintf(stderr, "dbconv-cli: %s\n", text.c_str()); });
    }
    // Runs `write`, which writes to standard error, with the progress block out of its way.
    void quiet(const std::function<void()>& write) {
        // Wipe, write and flush happen under one lock, so that two workers' messages do not mix
        // and no progress line is drawn between them. `write` must not call message, quiet, draw
        // or clear: the mutex is not recursive.
        std::lock_guard<std::mutex> g(m_lock);
        wipe();
        write();
        std::fflush(stderr);
    }
    void draw(const std::vector<std::string>& lines) {
        if (!m_live) return;
        std::lock_guard<std::mutex> g(m_lock);
        wipe();
        for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
        std::fflush(stderr);
        m_drawn = static_cast<int>(lines.size());
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        wipe();
        std::fflush(stderr);
    }
    bool live() const { return m_live; }

private:
    // Call with m_lock held. The escape sequences move the cursor up m_drawn lines and erase from
    // there to the end of the screen; zeroing the count keeps a second wipe from erasing the
    // messages printed since.
    void wipe() {
        if (m_drawn > 0) std::fprintf(stderr, "\x1b[%dA\x1b[J", m_drawn);
        m_drawn = 0;
    }
    bool m_live;
    std::mutex m_lock;
    int m_drawn = 0;
};

}  // namespace

int runBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings) {
    std::vector<TableResult> results(jobs.size());
    // No more threads than tables, and at least one: 8 allowed for 3 tables gives 3, an empty list
    // gives 1, which finds nothing and ends.
    const int workers = std::max(1, std::min<int>(settings.jobs, static_cast<int>(jobs.size())));
    std::vector<Slot> slots(static_cast<size_t>(workers));
    // The order the tables start in; the report keeps the order given.
    std::vector<size_t> order(jobs.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Heaviest first; the stable sort keeps the given order among equal weights: 10, 50, 50, 0
    // start as jobs 1, 2, 0, 3.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return jobs[a].weight > jobs[b].weight; });
    std::atomic<size_t> nextJob{0};
    std::atomic<int> finished{0};
    std::atomic<int64_t> finishedRecords{0};  // of the tables finished, for the progress lines
    std::atomic<bool> stop{false};
    Terminal terminal(::isatty(STDERR_FILENO) == 1);
    const Clock::time_point started = Clock::now();

    // Carries out one job on the calling worker and leaves its outcome in results[index]. Standard
    // exceptions become a Failed result here, since one escaping the thread function would end the
    // program.
    auto runOne = [&](size_t index, Slot& slot) {
        const BatchJob& job = jobs[index];
        TableResult& r = results[index];
        const Clock::time_point begin = Clock::now();
        EngineOptions options = settings.engine;
        // The callback of the settings knows nothing of the progress block, so the wrapper runs it
        // through the terminal. An unset callback stays unset.
        if (settings.engine.onRepair)
            options.onRepair = [&](const std::string& repair) {
                terminal.quiet([&] { settings.engine.onRepair(repair); });
            };
        // Stores two numbers and draws nothing, so that the copy does not wait for the terminal.
        const ProgressFn progress = [&slot](int64_t done, int64_t expected) {
            slot.done = done;
            slot.expected = expected;
        };
        try {
            const bool local = storeKindFor(job.dest.database, job.dest.table) != StoreKind::Mysql;
            const bool exists = local && fileExists(job.dest.localPath());
            // A local table in place needs -y, in a dry run too. A job whose source is its
            // destination passes this test and is left to the copy itself.
            if (exists && !settings.yes && !sameTable(job.source, job.dest))
                throw DbError("la table " + job.dest.localPath() + " existe déjà ; -y pour la remplacer");
            if (settings.dryRun) {
                DryRun d = dryRunCopy(job.source, job.dest, options, progress);
                r.records = d.records;
                r.fields = std::move(d.fields);
                r.found = d.found;
                // A failure the dry run returns is a finding, kept beside its records and fields;
                // one it throws lands in the catch below as Failed.
                r.outcome = d.failure ? Outcome::WouldStop : Outcome::WouldCopy;
                if (d.failure) r.message = d.failure->what();
            } else {
                // The count is also passed by address: when the copy throws, the assignment does
                // not happen and the report shows what the copy wrote there.
                r.records = copyTable(job.source, job.dest, options, progress, &r.found, &r.records);
                r.outcome = Outcome::Copied;
                if (settings.verify) {
                    // Set before verifying, so that a display that sees the flag finds this
                    // table's count and not an earlier one's.
                    slot.copied = r.records;
                    slot.verifying = true;
                    slot.done = 0;
                    const std::optional<std::string> diff = verifyCopy(job.source, job.dest, options, progress);
                    r.outcome = diff ? Outcome::Differs : Outcome::Verified;
                    if (diff) r.message = *diff;
                }
            }
        } catch (const std::exception& e) {
            r.outcome = Outcome::Failed;
            r.message = e.what();
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (r.outcome == Outcome::Failed || r.outcome == Outcome::WouldStop) {
            std::string text = job.sourceLabel + " : " + r.message;
            for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, " ; ");
            terminal.message(text);
        } else if (r.outcome == Outcome::Differs) {
            terminal.message(job.sourceLabel + " : la copie diffère de la source : " + r.message);
        }
        if (r.found.codePageDetected && r.found.codePage)
            terminal.message(job.sourceLabel + " a été lue dans la page de code " + codePageText(r.found.codePage) +
                             ", détectée d'après son texte");
        const bool failed = r.outcome == Outcome::Failed || r.outcome == Outcome::Differs ||
                            r.outcome == Outcome::WouldStop;
        // Tables already running go on to their end; workers look at the flag before taking
        // another.
        if (failed && settings.stopOnError) stop = true;
    };

    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            Slot& slot = slots[static_cast<size_t>(w)];
            for (;;) {
                if (stop) break;
                // Each worker gets a different position. The counter runs past the end of the
                // list, by one per worker that finds nothing left, hence the >= tests.
                const size_t next = nextJob.fetch_add(1);
                if (next >= jobs.size()) break;
                const size_t index = order[next];
                // The counters are reset before the job number is published, so that the display
                // does not show the previous table's counts under the new label.
                slot.done = 0;
                slot.expected = -1;
                slot.verifying = false;
                slot.job = static_cast<int>(index);
                runOne(index, slot);
                finishedRecords.fetch_add(results[index].records);
                // Freed before finished is raised: once finished equals the number of jobs, no
                // slot shows a table.
                slot.job = -1;
                finished.fetch_add(1);
            }
            // The display holds this lock except while it waits, so the notification cannot fall
            // between its test and its wait and be lost.
            std::lock_guard<std::mutex> g(doneLock);
            doneSignal.notify_all();
        });
    }

    // The progress block: a line per table running, then the overall count.
    if (terminal.live()) {
        std::unique_lock<std::mutex> g(doneLock);
        for (;;) {
            bool running = false;
            std::vector<std::string> lines;
            int64_t records = finishedRecords;
            for (Slot& s : slots) {
                const int job = s.job;
                if (job < 0) continue;
                running = true;
                const int64_t done = s.done, expected = s.expected;
                // A table being verified counts with all the records copied, as its done count has
                // started again from zero.
                records += s.verifying ? s.copied.load() : done;
                std::string line = "  " + jobs[static_cast<size_t>(job)].sourceLabel + (s.verifying ? " (vérification)" : "") +
                                   " : " + std::to_string(done);
                if (expected > 0) line += " / " + std::to_string(expected);
                lines.push_back(line + " enregistrements");
            }
            lines.push_back("Tables : " + std::to_string(finished.load()) + " / " + std::to_string(jobs.size()) +
                            " terminées, " + std::to_string(records) + " enregistrements");
            // An idle moment is not enough to stop: at the start no worker has published a table
            // yet. Leaving here ends only the drawing; the joins below wait for the work.
            if (!running && (finished.load() == static_cast<int>(jobs.size()) || stop || nextJob >= jobs.size())) break;
            terminal.draw(lines);
            doneSignal.wait_for(g, std::chrono::milliseconds(250));
        }
    }
    // results is read without a lock from here on, which the joins allow.
    for (std::thread& t : threads) t.join();
    terminal.clear();

    // The report: a line per table in the order given, then the total.
    int ok = 0, failed = 0, notStarted = 0;
    int64_t records = 0;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const TableResult& r = results[k];
        std::string line = jobs[k].sourceLabel + " -> " + jobs[k].destLabel + " : ";
        if (r.outcome == Outcome::NotStarted) {
            ++notStarted;
            std::printf("%snon commencée\n", line.c_str());
            continue;
        }
        line += std::to_string(r.records) + " enregistrements, " + seconds(r.seconds) + ", ";
        records += r.records;
        switch (r.outcome) {
            case Outcome::Copied: line += "copiée"; break;
            case Outcome::Verified: line += "vérifié"; break;
            case Outcome::Differs: line += "diffère : " + r.message; break;
            case Outcome::Failed: line += "échec : " + firstLine(r.message); break;
            case Outcome::WouldCopy: line += "la copie réussirait"; break;
            case Outcome::WouldStop: line += "la copie s'arrêterait : " + firstLine(r.message); break;
            case Outcome::NotStarted: break;
        }
        const bool good = r.outcome == Outcome::Copied || r.outcome == Outcome::Verified || r.outcome == Outcome::WouldCopy;
        (good ? ok : failed) += 1;
        std::printf("%s\n", line.c_str());
        if (settings.dryRun) {
            if (r.outcome == Outcome::WouldStop) {
                // Where it would stop, from the lines of the message that name it.
                const std::string& m = r.message;
                // For a message with the line "Field: NAME", the value starts after the newline
                // and the 7 characters of the label and runs to the next newline or the end of the
                // text: NAME. A label the message lacks is skipped.
                for (const char* label : {"Field: ", "Record: "}) {
                    const size_t at = m.find(std::string("\n") + label);
                    if (at == std::string::npos) continue;
                    const size_t end = m.find('\n', at + 1);
                    const std::string value = m.substr(at + 1 + std::string(label).size(),
                                                       end == std::string::npos ? std::string::npos
                                                                                : end - at - 1 - std::string(label).size());
                    std::printf("  %s : %s\n", std::string(label) == "Field: " ? "champ" : "enregistrement",
                                value.c_str());
                }
            }
            if (!r.fields.empty()) {
                std::string fields;
                for (const FieldDef& f : r.fields) fields += (fields.empty() ? "" : ", ") + fieldText(f);
                std::printf("  champs : %s\n", fields.c_str());
            }
            if (r.found.codePage)
                std::printf("  page de code : %s, %s\n", codePageText(r.found.codePage).c_str(),
                            r.found.codePageDetected ? "détectée" : "déclarée");
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - started).count();
    std::string summary = "Total : " + std::to_string(jobs.size()) + " tables, " + std::to_string(ok) +
                          (settings.dryRun ? " réussiraient, " : " réussies, ") + std::to_string(failed) +
                          (settings.dryRun ? " s'arrêteraient, " : " en échec, ");
    if (notStarted) summary += std::to_string(notStarted) + " non commencées, ";
    summary += std::to_string(records) + " enregistrements, " + seconds(total);
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    // Tables left unstarted by a stop make the status 1 as well as failed ones.
    return failed == 0 && notStarted == 0 ? 0 : 1;
}

}  // namespace dbconv
