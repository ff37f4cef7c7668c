#pragma once
// File times in the packed DOS form: date in the high 16 bits, time in the
// low 16, local time, two-second steps, years 1980 to 2107.
#include <cstdint>
#include <ctime>

namespace dostime {

// Times outside what the form can hold are clamped to its first or last
// moment: a file from 1970 is shown as 1980, never as a failure.
uint32_t Pack(time_t t);
time_t Unpack(uint32_t stamp);

}  // namespace dostime
