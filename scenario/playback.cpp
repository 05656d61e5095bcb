// The one place that reads a record.  What it takes of the reader: each
// leave line, the enter it matches (its export and first argument) and its
// result, of its enter's kind.
#include "scenario/playback.h"

#include "record/reader.h"

namespace scenario {

bool read_answers(const std::string& path, Answers* answers, std::string* error) {
    record::Reader reader;
    if (!record::open_reader(path, &reader, error)) return false;
    record::Line line;
    while (record::next_line(reader, &line, error)) {
        if (line.entry.type != record::Type::leave || !line.enter) continue;
        const record::Call& read = *line.enter;
        const Form form = form_of(read.op->name);
        const af::Group* group = af::group_of(read.op->name);
        const std::int32_t channel = record::channel_of(read.args[0]);
        if (form != Form::none && af::has_channel(*group, channel))
            (*answers)[slot_of(*group, channel)][int(form)].push_back(record::number_of(line.entry.result));
    }
    return error->empty();
}

}  // namespace scenario
