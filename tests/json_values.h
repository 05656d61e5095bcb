// The record's values read back from JSON (see record/values.h) by another
// parser than the record's reader, nlohmann-json: for the tests of the
// encoding and of device-host's JSON output.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "interface/operations.h"
#include "record/reader.h"
#include "record/values.h"

namespace test {

using record::bytes_of;
using record::real_of_word;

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

// A value of the kind `kind` from its JSON; false when it is not one.
inline bool read_value(const nlohmann::json& j, af::Kind kind, record::Value* v) {
    v->kind = kind;
    if (kind == af::Kind::INT) return read_integer(j, &v->integer);
    if (kind == af::Kind::REAL) return read_real(j, &v->real);
    return read_text(j, &v->text, &v->null);
}

}  // namespace test
