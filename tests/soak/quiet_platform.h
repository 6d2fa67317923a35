// The allocation-free test backend (quiet_platform.cpp).
#pragma once

namespace morvel::quiet {

// A fresh line: port closed, nothing queued. A silent car answers nothing.
void Reset(bool silent);

}  // namespace morvel::quiet
