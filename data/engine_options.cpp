/*
 * Holds the process-wide settings, built on the first call.
 */
#include "data/engine_options.h"

namespace dbconv {

EngineOptions& engineOptions() {
    static EngineOptions options;
    return options;
}

}  // namespace dbconv
