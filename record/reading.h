// Reading the record's values back from JSON (see values.h), with
// nlohmann-json: the same encoding the writer uses, in reverse.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "record/values.h"

namespace record {

// A real: a JSON number with a '.' or an exponent, or "inf", "-inf",
// "nan:0x" and 16 hex digits.
inline bool read_real(const nlohmann::json& j, double* value) {
    if (j.is_number_float()) {
        *value = j.get<double>();
        return true;
    }
    return j.is_string() && real_of_word(j.get_ref<const std::string&>(), value);
}

// An integer of the interface: a JSON integer in the 32-bit range.
inline bool read_integer(const nlohmann::json& j, std::int32_t* value) {
    if (!j.is_number_integer()) return false;
    const std::int64_t v = j.get<std::int64_t>();
    *value = std::int32_t(v);
    return v >= INT32_MIN && v <= INT32_MAX;
}

// A text: its Windows-1252 bytes; *null for a null pointer.
inline bool read_text(const nlohmann::json& j, std::string* bytes, bool* null) {
    *null = j.is_null();
    if (*null) {
        bytes->clear();
        return true;
    }
    return j.is_string() && bytes_of(j.get_ref<const std::string&>(), bytes);
}

}  // namespace record
