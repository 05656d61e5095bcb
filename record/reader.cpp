#include "record/reader.h"

#include <cstring>

#include "record/reading.h"

namespace record {

bool same(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == af::Kind::TEXT) return a.null == b.null && a.text == b.text;
    if (a.kind == af::Kind::REAL) return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    return a.integer == b.integer;
}

bool read_value(const nlohmann::json& j, af::Kind kind, Value* v) {
    v->kind = kind;
    if (kind == af::Kind::INT) return read_integer(j, &v->integer);
    if (kind == af::Kind::REAL) return read_real(j, &v->real);
    return read_text(j, &v->text, &v->null);
}

af::Value as_host(const Value& v) {
    af::Value h;
    h.kind = v.kind;
    h.integer = v.integer;
    h.real = v.real;
    h.text = v.null ? nullptr : v.text.c_str();
    return h;
}

Value of_host(const af::Value& h) {
    Value v;
    v.kind = h.kind;
    v.integer = h.integer;
    v.real = h.real;
    v.null = h.kind == af::Kind::TEXT && !h.text;
    if (h.kind == af::Kind::TEXT && h.text) v.text = h.text;
    return v;
}

namespace {

// A member that must be there, of the given JSON type.
const nlohmann::json* member(const nlohmann::json& j, const char* name, nlohmann::json::value_t type,
                             std::string* error) {
    const auto at = j.find(name);
    const bool number = type == nlohmann::json::value_t::number_integer;
    if (at == j.end() || (number ? !at->is_number_integer() : at->type() != type)) {
        *error = std::string("\"") + name + "\" is missing or not " +
                 (number ? "an integer" : type == nlohmann::json::value_t::string ? "a string" : "an array");
        return nullptr;
    }
    return &*at;
}

bool read_header(const nlohmann::json& j, Entry* e, std::string* error) {
    const auto format = j.find("format");
    if (format == j.end() || *format != format_name) {
        *error = std::string("the header does not name the format \"") + format_name + "\"";
        return false;
    }
    const nlohmann::json* version = member(j, "version", nlohmann::json::value_t::number_integer, error);
    if (!version) return false;
    e->version = version->get<int>();
    if (e->version != format_version) {
        *error = "version " + std::to_string(e->version) + " of the format is not known here (this reads version " +
                 std::to_string(format_version) + ")";
        return false;
    }
    auto text = [&j](const char* name) {
        const auto at = j.find(name);
        return at != j.end() && at->is_string() ? at->get<std::string>() : std::string();
    };
    e->header.trace_version = text("trace_version");
    e->header.target = text("target");
    e->header.platform = text("platform");
    e->header.start = text("start");
    const auto pid = j.find("pid");
    if (pid != j.end() && pid->is_number_unsigned()) e->header.pid = pid->get<std::uint64_t>();
    return true;
}

bool read_enter(const nlohmann::json& j, Entry* e, std::string* error) {
    const nlohmann::json* call = member(j, "call", nlohmann::json::value_t::string, error);
    const nlohmann::json* args = call ? member(j, "args", nlohmann::json::value_t::array, error) : nullptr;
    const nlohmann::json* tid = args ? member(j, "tid", nlohmann::json::value_t::number_integer, error) : nullptr;
    if (!tid) return false;
    e->tid = tid->get<std::uint64_t>();
    e->call = call->get<std::string>();
    e->op = af::operation_of_export(e->call.c_str(), &e->stdcall);
    if (!e->op) {
        *error = "\"" + e->call + "\" is not an exported name of the interface";
        return false;
    }
    const int count = af::argument_count(*e->op);
    if (int(args->size()) != count) {
        *error = e->call + " takes " + std::to_string(count) + " argument(s), the record gives " +
                 std::to_string(args->size());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const af::Kind kind = i == 0 ? e->op->first : e->op->second;
        if (!read_value((*args)[i], kind, &e->args[i])) {
            *error = "argument " + std::to_string(i + 1) + " of " + e->call + " is not " + af::kind_name(kind) +
                     " of the record: " + (*args)[i].dump();
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_entry(std::string_view line, Entry* e, std::string* error) {
    *e = Entry{};
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "not one JSON object (cut short, or not a record line)";
        return false;
    }
    const nlohmann::json* type = member(j, "type", nlohmann::json::value_t::string, error);
    if (!type) return false;
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "header") {
        e->type = Type::header;
        return read_header(j, e, error);
    }
    const nlohmann::json* t = member(j, "t", nlohmann::json::value_t::number_integer, error);
    if (!t) return false;
    e->t = t->get<std::int64_t>();
    if (name == "error") {
        e->type = Type::error;
        const nlohmann::json* message = member(j, "message", nlohmann::json::value_t::string, error);
        if (message) e->message = message->get<std::string>();
        return message != nullptr;
    }
    if (name != "enter" && name != "leave") {
        *error = "\"" + name + "\" is not a type of record line";
        return false;
    }
    const nlohmann::json* n = member(j, "n", nlohmann::json::value_t::number_integer, error);
    if (!n) return false;
    e->n = n->get<std::uint64_t>();
    if (name == "enter") {
        e->type = Type::enter;
        return read_enter(j, e, error);
    }
    e->type = Type::leave;
    const nlohmann::json* dur = member(j, "dur_ns", nlohmann::json::value_t::number_integer, error);
    if (!dur) return false;
    e->dur_ns = dur->get<std::int64_t>();
    const auto result = j.find("result");
    if (result == j.end()) {
        *error = "\"result\" is missing";
        return false;
    }
    e->result = *result;
    return true;
}

}  // namespace record
