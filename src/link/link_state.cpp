#include "link/link_state.h"

namespace morvel::link {

LinkState State;

}  // namespace morvel::link
