// What device-host prints, for people and for scripts.
#pragma once

#include <string>
#include <string_view>

#include "host/invoke.h"
#include "record/reader.h"

namespace output {

// One line on standard output, flushed at once so that what is printed
// survives whatever the next call does.
void line(const std::string& text);
// Text on standard output, buffered: for a long document written in pieces.
void write(const std::string& text);
// Whether any write to standard output has failed, what is buffered
// written out first.
bool failed();
// "device-host: message" on standard error.
void error(const std::string& message);

// A value for people: an integer, a real in its shortest exact text, a
// text quoted with its special characters escaped.
std::string shown(const af::HostValue& value);
// A text for people, quoted and escaped; Windows-1252 shown as UTF-8.
std::string quoted(std::string_view bytes);
// A name or title for people, unquoted, its control characters escaped.
std::string plain(std::string_view bytes);
// The columns a UTF-8 text takes in a terminal, one per character.
int width(const std::string& utf8);
// A line cut to a terminal's width, counted in characters, not bytes.
std::string fitted(const std::string& line, int width);
// The text followed by spaces up to `columns`, and by one at least.
std::string padded(const std::string& text, int columns);

// A value in the JSON of the record.
std::string json(const af::HostValue& value);
// The same of a value read from a record, and appended to a JSON document.
inline std::string shown(const record::Value& value) { return shown(record::as_host(value)); }
inline std::string json(const record::Value& value) { return json(record::as_host(value)); }
void append_json(std::string& out, const record::Value& value);

}  // namespace output
