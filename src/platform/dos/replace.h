#pragma once
// The temporaries of a copy and a replacement (replace.cpp).

namespace dos {

// For Ctrl-C: a replacement in progress is finished or undone, and the
// copy's temporary is closed and deleted.
void LeaveNothingBehind();

}  // namespace dos
