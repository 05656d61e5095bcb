/*
 * Turns one named column of CSV text into rising times with their values, then answers the value
 * at a given time by interpolating between rows. The first non-blank line settles the separator
 * and the column's position; each later one must pass the number and order checks before it is
 * stored. The lookup rests on those checks: it needs at least one row and strictly rising times.
 * It also moves the row remembered in the table, so even a read changes the table.
 */
#include "scenario/csv_table.h"

#include <algorithm>
#include <cmath>

#include "interface/parse.h"

namespace scenario {

double Table::value_at(double t) {
    // Negated so that a NaN time ends here too and never reaches the search.
    if (!(t > times.front())) return values.front();
    // A table of one row has answered by now, so below this row + 1 exists.
    if (t >= times.back()) return values.back();
    // The row of the last read, or the next one, before a search.
    if (!(times[row] <= t && t < times[row + 1])) {
        // row + 2 is in range: times[row + 1] <= t and t is before the last time, so row + 1 is
        // not the last row.
        if (times[row + 1] <= t && t < times[row + 2]) ++row;
        else row = std::size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    }
    // Between rows (0, 10) and (2, 20), t = 0.5 gives 10 + 10 * 0.25 = 12.5.
    return linear(t, times[row], values[row], times[row + 1], values[row + 1]);
}

namespace {

struct Field {
    std::string text;
    std::size_t column;  // from 1, where it begins
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A line's fields, a field in double quotes holding separators and "" for
// a quote; false for a quote that is not closed.
bool fields_of(std::string_view line, char separator, std::vector<Field>* fields) {
    fields->clear();
    for (std::size_t at = 0;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        Field f{"", at + 1};
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at >= line.size()) return false;
                // A doubled quote stands for one and a lone quote closes: "a""b" gives a"b.
                if (line[at] == '"' && (at + 1 >= line.size() || line[at + 1] != '"')) break;
                if (line[at] == '"') ++at;
                f.text += line[at];
            }
            const std::size_t end = std::min(line.find(separator, at), line.size());
            at = end;
        } else {
            const std::size_t end = std::min(line.find(separator, at), line.size());
            f.text = trimmed(line.substr(at, end - at));
            at = end;
        }
        fields->push_back(std::move(f));
        if (at >= line.size()) return true;
        // A separator at the line's end leads to one more, empty field: 1,2, has three.
        ++at;  // the separator
    }
}

// A finite number, with a decimal comma where the separator is ';'.
bool number_in(std::string text, char separator, double* value) {
    if (separator == ';') std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty()) return false;
    const char* end = text.c_str();
    *value = af::parse(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

std::string at(std::size_t line, std::size_t column) {
    return std::to_string(line) + ":" + std::to_string(column) + ": ";
}

}  // namespace

// Rows are appended as they pass, so the table should come in empty, and after a failure it keeps
// the rows before the bad one.
bool read_table(std::string_view text, const std::string& column, Table* table, std::string* error) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a spreadsheet's "UTF-8"
    char separator = 0;
    std::size_t wanted = 0;
    std::vector<Field> fields;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines count too, so that a message's line number matches the text.
        ++number;
        // Left in, the \r would stick to the last field, and a last column's name would not match.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty()) continue;
        // Chosen once for the whole text: a single ';' in this line wins over any commas.
        if (!separator) separator = line.find(';') != std::string_view::npos ? ';' : ',';
        if (!fields_of(line, separator, &fields)) {
            *error = at(number, line.size() + 1) + "a field in double quotes has no closing quote";
            return false;
        }
        // wanted counts from 1, so 0 means the names are still to come; of two equal names the
        // first is taken.
        if (!wanted) {  // the line of the columns' names
            std::string names;
            for (std::size_t i = 0; i < fields.size() && !wanted; ++i) {
                if (fields[i].text == column) wanted = i + 1;
                names += (i ? ", " : "") + fields[i].text;
            }
            if (!wanted) {
                *error = at(number, 1) + "no column \"" + column + "\" (the columns are " + names + ")";
                return false;
            }
            if (wanted == 1) {
                *error = at(number, 1) + "\"" + column + "\" is the column of the time: name another";
                return false;
            }
            continue;
        }
        double time = 0, value = 0;
        if (!number_in(fields[0].text, separator, &time)) {
            *error = at(number, fields[0].column) + "the time is a number of seconds, not \"" + fields[0].text + "\"";
            return false;
        }
        // Equal times are refused as well: linear divides by the difference between two
        // neighbouring times.
        if (!table->times.empty() && !(time > table->times.back())) {
            *error = at(number, fields[0].column) + "the time " + fields[0].text +
                     " does not come after the row before's: the rows go forward in time";
            return false;
        }
        if (fields.size() < wanted) {
            *error = at(number, line.size() + 1) + "the row has no " + column + " (it has " +
                     std::to_string(fields.size()) + " fields)";
            return false;
        }
        const Field& cell = fields[wanted - 1];
        if (!number_in(cell.text, separator, &value)) {
            *error = at(number, cell.column) + column + " is a number, not \"" + cell.text + "\"";
            return false;
        }
        // Stored only once both numbers are good, which keeps the two vectors the same length.
        table->times.push_back(time);
        table->values.push_back(value);
    }
    if (table->times.empty()) {
        *error = wanted ? "no row after the line of the columns' names" : "no line of the columns' names, and no row";
        return false;
    }
    return true;
}

}  // namespace scenario
