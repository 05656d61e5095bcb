// The answers a record of the trace library holds for the device's inputs:
// what a host read, input by input and form by form, in the record's order.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace scenario {

// Each answer as a real: an integer exactly, a text as the device's parse
// reads it.
using Answers = std::array<std::array<std::vector<double>, form_count>, slot_count>;

// The answers of every load in the record, in order, a regular file or a
// folder of records (each *.jsonl in it, in the order of their names), and
// the notes of lines read around (a last line cut short); false with where
// and what is wrong.
bool read_answers(const std::string& path, Answers* answers, std::string* error, std::vector<std::string>* notes);

}  // namespace scenario
