// What device-host's readers are held to: one thread passing over a record
// with simdjson's On-Demand parser as lean as the job allows, decoding
// every field of every line.  The file is read in blocks of 4 MiB, each
// parsed as a stream of documents (one stage 1 a block); each field's
// value is read as what it is (a text, an integer, a real, an array's
// values, the parent's object), and the calls are counted by name, as
// naive_summary.py counts them:
//
//     bench_simdjson_pass RECORD
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace {

namespace json = simdjson::ondemand;

// What the pass decodes, summed so that nothing is left out.
struct Decoded {
    std::uint64_t numbers = 0;
    std::uint64_t text_bytes = 0;
    double reals = 0;
    std::map<std::string, std::uint64_t, std::less<>> calls;
};

simdjson::error_code decode(json::value v, Decoded& d);

simdjson::error_code decode_scalar(json::value v, Decoded& d, json::json_type type) {
    switch (type) {
        case json::json_type::string: {
            std::string_view s;
            if (const auto e = v.get_string().get(s)) return e;
            d.text_bytes += s.size();
            return simdjson::SUCCESS;
        }
        case json::json_type::number: {
            json::number n;
            if (const auto e = v.get_number().get(n)) return e;
            if (n.is_int64()) d.numbers += std::uint64_t(n.get_int64());
            else if (n.is_uint64()) d.numbers += n.get_uint64();
            else d.reals += n.get_double();
            return simdjson::SUCCESS;
        }
        case json::json_type::null: {
            bool null = false;
            return v.is_null().get(null);
        }
        case json::json_type::array: {
            json::array a;
            if (const auto e = v.get_array().get(a)) return e;
            for (auto item : a) {
                json::value iv;
                if (const auto e = item.get(iv)) return e;
                if (const auto e = decode(iv, d)) return e;
            }
            return simdjson::SUCCESS;
        }
        case json::json_type::object: {
            json::object o;
            if (const auto e = v.get_object().get(o)) return e;
            for (auto field : o) {
                json::value fv;
                if (const auto e = field.value().get(fv)) return e;
                if (const auto e = decode(fv, d)) return e;
            }
            return simdjson::SUCCESS;
        }
        case json::json_type::boolean: {
            bool b = false;
            return v.get_bool().get(b);
        }
    }
    return simdjson::SUCCESS;
}

simdjson::error_code decode(json::value v, Decoded& d) {
    json::json_type type;
    if (const auto e = v.type().get(type)) return e;
    return decode_scalar(v, d, type);
}

// A line's fields, its call counted by name when it is an enter.
simdjson::error_code decode_line(json::document_reference doc, Decoded& d) {
    json::object line;
    if (const auto e = doc.get_object().get(line)) return e;
    bool enter = false;
    std::string_view call;
    for (auto field : line) {
        std::string_view key;
        if (const auto e = field.unescaped_key().get(key)) return e;
        json::value v;
        if (const auto e = field.value().get(v)) return e;
        if (key == "type" || key == "call") {
            std::string_view text;
            if (const auto e = v.get_string().get(text)) return e;
            d.text_bytes += text.size();
            if (key == "type") enter = text == "enter";
            else call = text;
            continue;
        }
        if (const auto e = decode(v, d)) return e;
    }
    if (enter) {
        const auto at = d.calls.find(call);
        if (at != d.calls.end()) ++at->second;
        else d.calls.emplace(std::string(call), 1);
    }
    return simdjson::SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_simdjson_pass RECORD\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 2;
    }
    constexpr std::size_t block = 4u << 20;
    std::vector<char> text(block + simdjson::SIMDJSON_PADDING);
    json::parser parser;
    Decoded d;
    std::size_t kept = 0;  // the start of a line the last block ended inside
    for (bool end = false; !end;) {
        const std::size_t got = std::fread(text.data() + kept, 1, block - kept, file);
        end = got < block - kept;
        const std::size_t size = kept + got;
        std::size_t whole = size;
        if (!end) {
            while (whole > 0 && text[whole - 1] != '\n') --whole;
            if (whole == 0) {
                std::fprintf(stderr, "a line longer than a block\n");
                return 2;
            }
        }
        json::document_stream lines;
        if (whole) {
            if (const auto e = parser.iterate_many(text.data(), whole, whole).get(lines)) {
                std::fprintf(stderr, "%s\n", simdjson::error_message(e));
                return 2;
            }
            for (auto doc : lines) {
                json::document_reference line;
                if (const auto e = std::move(doc).get(line)) {
                    std::fprintf(stderr, "%s\n", simdjson::error_message(e));
                    return 2;
                }
                if (const auto e = decode_line(line, d)) {
                    std::fprintf(stderr, "%s\n", simdjson::error_message(e));
                    return 2;
                }
            }
        }
        std::memmove(text.data(), text.data() + whole, size - whole);
        kept = size - whole;
    }
    std::fclose(file);
    for (const auto& [name, count] : d.calls) std::printf("%s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
    std::printf("decoded: %llu %llu %g\n", static_cast<unsigned long long>(d.numbers),
                static_cast<unsigned long long>(d.text_bytes), d.reals);
    return 0;
}
