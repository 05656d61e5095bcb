// The device's texts, as the Windows-1252 bytes hosts receive: the escapes
// keep them independent of the encoding of this file ("\xE9" is é, "\xB0"
// is °; a literal is split after each escape so the next letter is not read
// as a hex digit).
#pragma once

#include <iterator>

#include "interface/layout.h"

namespace appareil::texts {

using af::empty_name;

inline constexpr char titre[] = "Appareil fictif";
inline constexpr char detail[] =
    "Appareil fictif, DLL programm\xE9" "e en Borland C++ par J. Brevanne, "
    "le 19 nov 2002";

inline constexpr const char* analog_inputs[] = {
    "entr\xE9" "e analogique 0",
    "EA 1 (volts)",
    "temp\xE9" "rature \xB0" "C",
};
inline constexpr const char* binary_inputs[] = {"EB fictive 0", "EB fictive 1"};
inline constexpr char analog_output[] = "sortie analogique";
inline constexpr char analog_output_real[] = "SA 0 (volts)";
inline constexpr const char* relays[] = {"Relais 0", "Relais 1", "Relais 2",
                                         "Relais 3"};

static_assert(std::size(analog_inputs) == af::analog_input_count);
static_assert(std::size(binary_inputs) == af::binary_input_count);
static_assert(std::size(relays) == af::relay_count);

// The name of channel n of a group, or the empty name where there is none.
template <int N>
constexpr const char* name_in(const char* const (&names)[N], int n) {
    return n >= 0 && n < N ? names[n] : empty_name;
}

}  // namespace appareil::texts
