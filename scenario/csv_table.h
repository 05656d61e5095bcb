// A column of a real bench's measurements over time, read from a CSV file
// (a spreadsheet's export): what an input answers in place of an
// expression.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// y at x on the line through (x0, y0) and (x1, y1), x0 < x1: y0 at x0
// exactly, y1 at x1 exactly, in + - * / alone.
inline double linear(double x, double x0, double y0, double x1, double y1) {
    return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
}

struct Table {
    std::vector<double> times, values;  // one per row, the times increasing
    std::size_t row = 0;                // where the last read was: times only grow, mostly
    // Linear between rows, the first row's value before it, the last's after it.
    double value_at(double t);
};

// The column named `column` of a CSV text (its first column the time in
// seconds, its first line the columns' names; ',' or ';' between fields,
// and with ';' a decimal comma too); false with "line:column: what is
// wrong" in the text.
bool read_table(std::string_view text, const std::string& column, Table* table, std::string* error);

}  // namespace scenario
