// The x87 half of float_state.h where reals never meet the x87 (x86-64):
// nothing to keep.
#pragma once

namespace af::float_state {

struct X87 {};
inline void enter_x87(X87&) {}
inline void leave_x87(const X87&) {}

}  // namespace af::float_state
