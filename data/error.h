// The one error type of the table layer. Its what() is the text the user sees: the engine's
// message followed by what it concerns (table file, field, record), so that the default error
// report can show it as it stands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dbconv {

class DbError : public std::runtime_error {
public:
    struct Context {
        std::string table;   // file path or MySQL table name
        std::string field;
        int64_t record = 0;  // 1-based record number, 0 when no record is concerned
        std::string detail;  // technical detail: SQLSTATE and driver text, errno text
    };

    explicit DbError(std::string message) : DbError(std::move(message), Context{}) {}
    DbError(std::string message, Context context);

    const std::string& message() const { return m_message; }
    const Context& context() const { return m_context; }

    // A copy of this error with the missing parts of its context filled from `outer`
    // (a store adds the table name to an error raised by a lower helper).
    DbError withContext(const Context& outer) const;

private:
    static std::string compose(const std::string& message, const Context& c);

    std::string m_message;
    Context m_context;
};

}  // namespace dbconv
