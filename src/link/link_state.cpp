/*
 * Defines the one LinkState and gives access to its trace.
 */
#include "link/link_state.h"

namespace morvel::link {

LinkState State;

TraceLog& TheTraceLog() { return State.trace; }

}  // namespace morvel::link
