// What device-host replay is held to: a replayer as lean as its job
// allows, in one process and one thread, with no worker to survive a
// library that crashes.  The record is read in blocks of 4 MiB, each
// parsed as a stream of documents with simdjson's On-Demand parser; each
// enter's call is made at once through the library's export of its name
// (looked up once), with its arguments of the operation's kinds, and its
// result compared exactly (the bits of a real, the bytes of a text) with
// the one its leave records:
//
//     bench_replayer RECORD LIBRARY
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "host/invoke.h"
#include "host/library.h"
#include "interface/export_names.h"
#include "record/values.h"

namespace {

namespace json = simdjson::ondemand;

struct Export {
    const af::Operation* op = nullptr;
    void* function = nullptr;
};

// A call made, waiting for its leave.
struct Made {
    std::uint64_t n = 0;
    af::HostValue result;
    std::string text;  // a text result's bytes
};

struct Replayer {
    void* library = nullptr;
    std::unordered_map<std::string_view, Export> exports;
    std::vector<Made> made;  // in the order of their numbers
    std::uint64_t replayed = 0, differ = 0;
};

// A text of the record as the interface's bytes: ASCII as it is.
bool bytes_of(std::string_view utf8, std::string* bytes) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return record::bytes_of(utf8, bytes);
    bytes->assign(utf8);
    return true;
}

bool value_of(json::value v, af::Kind kind, af::HostValue* out, std::string* text) {
    out->kind = kind;
    switch (kind) {
        case af::Kind::INT: {
            std::int64_t i = 0;
            if (v.get_int64().get(i)) return false;
            out->integer = std::int32_t(i);
            return true;
        }
        case af::Kind::REAL: {
            json::json_type type;
            if (v.type().get(type)) return false;
            if (type == json::json_type::number) return !v.get_double().get(out->real);
            std::string_view word;
            return !v.get_string().get(word) && record::real_of_word(word, &out->real);
        }
        case af::Kind::TEXT: {
            bool null = false;
            if (!v.is_null().get(null) && null) {
                out->text = nullptr;
                return true;
            }
            std::string_view s;
            if (v.get_string().get(s) || !bytes_of(s, text)) return false;
            out->text = text->c_str();
            return true;
        }
        default: return false;
    }
}

bool same(const af::HostValue& a, const af::HostValue& b) {
    switch (a.kind) {
        case af::Kind::INT: return a.integer == b.integer;
        case af::Kind::REAL: return std::bit_cast<std::uint64_t>(a.real) == std::bit_cast<std::uint64_t>(b.real);
        case af::Kind::TEXT:
            return (!a.text || !b.text) ? a.text == b.text : std::strcmp(a.text, b.text) == 0;
        default: return true;
    }
}

bool enter(Replayer& replayer, json::object line) {
    std::uint64_t n = 0;
    std::string_view call;
    if (line["n"].get_uint64().get(n) || line["call"].get_string().get(call)) return false;
    auto at = replayer.exports.find(call);
    if (at == replayer.exports.end()) {
        bool stdcall = false;
        const std::string name(call);
        Export e;
        e.op = af::operation_of_export(name.c_str(), &stdcall);
        e.function = e.op ? host::find_export(replayer.library, name.c_str()) : nullptr;
        if (!e.function) return false;
        at = replayer.exports.emplace(af::export_names[af::export_of(*e.op, stdcall)], e).first;
    }
    const af::Operation& op = *at->second.op;
    json::array args;
    if (line["args"].get_array().get(args)) return false;
    af::HostValue values[2];
    std::string texts[2];
    int i = 0;
    for (auto arg : args) {
        json::value v;
        if (i >= 2 || arg.get(v) || !value_of(v, i == 0 ? op.first : op.second, &values[i], &texts[i])) return false;
        ++i;
    }
    Made& m = replayer.made.emplace_back();
    m.n = n;
    m.result = host::invoke(op, at->second.function, values);
    if (m.result.kind == af::Kind::TEXT && m.result.text) {
        m.text = m.result.text;
        m.result.text = m.text.c_str();
    }
    return true;
}

bool leave(Replayer& replayer, json::object line) {
    std::uint64_t n = 0;
    if (line["n"].get_uint64().get(n)) return false;
    std::size_t at = 0;
    while (at < replayer.made.size() && replayer.made[at].n != n) ++at;
    if (at == replayer.made.size()) return false;
    Made& m = replayer.made[at];
    json::value v;
    af::HostValue recorded;
    std::string text;
    if (line["result"].get(v) || !value_of(v, m.result.kind, &recorded, &text)) return false;
    ++replayer.replayed;
    replayer.differ += !same(recorded, m.result);
    replayer.made.erase(replayer.made.begin() + std::ptrdiff_t(at));
    return true;
}

bool replay_line(Replayer& replayer, json::document_reference doc) {
    json::object line;
    std::string_view type;
    if (doc.get_object().get(line) || line["type"].get_string().get(type)) return false;
    if (type == "enter") return enter(replayer, line);
    if (type == "leave") return leave(replayer, line);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_replayer RECORD LIBRARY\n");
        return 2;
    }
    Replayer r;
    std::string error;
    r.library = host::load_library_file(argv[2], &error);
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!r.library || !file) {
        std::fprintf(stderr, "bench_replayer: cannot open %s\n", r.library ? argv[1] : error.c_str());
        return 2;
    }
    constexpr std::size_t block = 4u << 20;
    std::vector<char> text(block + simdjson::SIMDJSON_PADDING);
    json::parser parser;
    std::size_t kept = 0;
    for (bool end = false; !end;) {
        const std::size_t got = std::fread(text.data() + kept, 1, block - kept, file);
        end = got < block - kept;
        const std::size_t size = kept + got;
        std::size_t whole = size;
        if (!end)
            while (whole > 0 && text[whole - 1] != '\n') --whole;
        json::document_stream lines;
        if (whole && parser.iterate_many(text.data(), whole, whole).get(lines)) return 2;
        if (whole)
            for (auto doc : lines) {
                json::document_reference line;
                if (std::move(doc).get(line) || !replay_line(r, line)) {
                    std::fprintf(stderr, "bench_replayer: a line it cannot replay\n");
                    return 2;
                }
            }
        std::memmove(text.data(), text.data() + whole, size - whole);
        kept = size - whole;
    }
    std::fclose(file);
    std::printf("%llu calls replayed, %llu differ\n", static_cast<unsigned long long>(r.replayed),
                static_cast<unsigned long long>(r.differ));
    return r.differ ? 1 : 0;
}
