// Reading a record back, line by line, with nlohmann-json: the lines of
// lines.h and the values of values.h, in reverse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "interface/operations.h"
#include "record/lines.h"

namespace record {

// A value of the record; a text holds its own bytes.
struct Value {
    af::Kind kind = af::Kind::NONE;
    std::int32_t integer = 0;
    double real = 0.0;
    std::string text;
    bool null = false;  // a null text pointer
};

// The same integer, the same bits of a real, the same bytes of a text.
bool same(const Value& a, const Value& b);

// A value of the kind `kind` from its JSON; false when it is not one.
bool read_value(const nlohmann::json& j, af::Kind kind, Value* value);

// The value as a host passes it: a text points into `v`.
af::Value as_host(const Value& v);
// The value a host was given, its text copied.
Value of_host(const af::Value& v);

enum class Type { header, enter, leave, error };

struct Entry {
    Type type = Type::error;
    Header header;                        // header
    int version = 0;                      // header
    std::uint64_t n = 0;                  // enter, leave
    std::uint64_t tid = 0;                // enter
    std::int64_t t = 0;                   // every line but the header
    std::int64_t dur_ns = 0;              // leave
    std::string call;                     // enter: the exported name
    const af::Operation* op = nullptr;  // enter
    bool stdcall = false;                 // enter
    Value args[2];                        // enter
    nlohmann::json result;                // leave: read with the kind of its enter
    std::string message;                  // error
};

// One line of a record (without its line end); false with what is wrong
// with it.
bool read_entry(std::string_view line, Entry* entry, std::string* error);

}  // namespace record
