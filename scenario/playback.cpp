// The one place that reads a record.  What it takes of the reader: each
// leave line, the enter it matches (its export and first argument) and its
// result, of its enter's kind.
#include "scenario/playback.h"

#include "interface/parse.h"
#include "interface/truncate.h"
#include "record/reader.h"

namespace scenario {

namespace {

// The channel a read's argument names, as the device's forms take it.
std::int32_t channel_of(const record::Value& argument) {
    if (argument.kind == af::Kind::INT) return argument.integer;
    if (argument.kind == af::Kind::REAL) return af::truncate(argument.real);
    return af::truncate(af::parse(argument.null ? nullptr : argument.text.c_str()));
}

double real_of(const record::Value& result) {
    if (result.kind == af::Kind::INT) return result.integer;
    if (result.kind == af::Kind::REAL) return result.real;
    return af::parse(result.null ? nullptr : result.text.c_str());
}

}  // namespace

bool read_answers(const std::string& path, Answers* answers, std::string* error) {
    record::Reader reader;
    if (!record::open_reader(path, &reader, error)) return false;
    record::Line line;
    while (record::next_line(reader, &line, error)) {
        if (line.entry.type != record::Type::leave || !line.enter) continue;
        const record::Call& read = *line.enter;
        const Form form = form_of(read.op->name);
        const af::Group* group = af::group_of(read.op->name);
        const std::int32_t channel = channel_of(read.args[0]);
        if (form != Form::none && af::has_channel(*group, channel))
            (*answers)[slot_of(*group, channel)][int(form)].push_back(real_of(line.entry.result));
    }
    return error->empty();
}

}  // namespace scenario
