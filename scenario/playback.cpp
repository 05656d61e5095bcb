// The one place that reads a record.  What it takes of the reader: each
// leave line, the enter it matches (its export and first argument) and its
// result, of its enter's kind.
#include "scenario/playback.h"

#include "host/files.h"
#include "record/reader.h"
#include "record/source.h"

namespace scenario {

namespace {

bool read_record(const std::string& path, Answers* answers, std::string* error, std::vector<std::string>* notes) {
    std::FILE* file = nullptr;
    std::string why;
    if (host::open_regular_file(path, &file, &why) != host::Opened::open) {
        *error = "cannot open the record " + path + ": " + why;
        return false;
    }
    record::Reader reader;
    record::open_reader(file, path, &reader);
    reader.source.owned = true;  // closed with the reader
    record::Line line;
    record::Status got;
    while ((got = record::next_line(reader, &line, error)) == record::Status::ok) {
        if (line.entry.type != record::Type::leave || !line.enter) continue;
        const record::Call& read = *line.enter;
        const ReadForm form = form_of(*read.op);
        const af::Group* group = read.op->group;
        const std::int32_t channel = record::channel_of(read.args[0]);
        if (form != ReadForm::none && af::has_channel(*group, channel))
            (*answers)[slot_of(*group, channel)][int(form)].push_back(record::number_of(line.entry.result));
    }
    notes->insert(notes->end(), reader.notes.begin(), reader.notes.end());
    return got == record::Status::end;
}

}  // namespace

bool read_answers(const std::string& path, Answers* answers, std::string* error, std::vector<std::string>* notes) {
    if (!record::is_folder(path)) return read_record(path, answers, error, notes);
    const std::vector<std::string> files = record::records_in(path);
    if (files.empty()) {
        *error = path + " is a folder with no record in it (no *.jsonl file)";
        return false;
    }
    for (const std::string& file : files)
        if (!read_record(file, answers, error, notes)) return false;
    return true;
}

}  // namespace scenario
