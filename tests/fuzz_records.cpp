// Arbitrary bytes as a record, read by the record's reader as every command
// reads one: it must end, whatever the bytes, with a line or an error, in
// memory proportional to them, and every value it gives must be whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "record/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    {
        record::Reader reader;
        record::open_reader(file, "fuzz", &reader);
        record::Line line;
        std::string error;
        std::size_t lines = 0;
        record::Status got;
        while ((got = record::next_line(reader, &line, &error)) == record::Status::ok) {
            if (line.load == nullptr || ++lines > size) std::abort();
            if (line.entry.type == record::Type::leave && (!line.enter || !line.enter->op)) std::abort();
        }
        // An error says what is wrong; the end says nothing.
        if ((got == record::Status::error) == error.empty()) std::abort();
        for (const auto& [load, call] : record::unfinished_calls(reader))
            if (!load || !call.op) std::abort();
    }
    std::fclose(file);
    return 0;
}
