/*
 * Composes the text of what() once, at construction, and keeps message and context apart so that
 * withContext() can build a fuller error from them.
 */
#include "data/error.h"

namespace dbconv {

// The base class is initialised first, so compose() reads both arguments before they are moved
// from.
DbError::DbError(std::string message, Context context)
    : std::runtime_error(compose(message, context)),
      m_message(std::move(message)),
      m_context(std::move(context)) {}

std::string DbError::compose(const std::string& message, const Context& c) {
    // what() is read as a C string: a NUL in a quoted value would end it there.
    std::string text;
    for (const char ch : message) {
        if (ch == '\0')
            text += "\\x00";
        else
            text += ch;
    }
    auto add = [&](const std::string& label, const std::string& what) {
        // The line break goes before each part but the first, so an empty message leaves no blank
        // line.
        text += text.empty() ? "" : "\n";
        text += label;
        text += what;
    };
    if (!c.table.empty()) add("Table: ", c.table);
    if (!c.field.empty()) add("Field: ", c.field);
    if (c.record > 0) add("Record: ", std::to_string(c.record));
    if (!c.detail.empty()) add("", c.detail);
    return text;
}

// Values already present win, so the innermost description of the failure survives outer layers.
DbError DbError::withContext(const Context& outer) const {
    Context c = m_context;
    if (c.table.empty()) c.table = outer.table;
    if (c.field.empty()) c.field = outer.field;
    if (c.record == 0) c.record = outer.record;
    if (c.detail.empty()) c.detail = outer.detail;
    return DbError(m_message, c);
}

}  // namespace dbconv
