#include "scenario/text_checks.h"

#include <string>

namespace scenario {

namespace {

struct Scan {
    std::string_view text;
    std::size_t at = 0;
    int line = 1;
    std::size_t line_start = 0;
    int column() const { return int(at - line_start) + 1; }
    bool done() const { return at >= text.size(); }
    char here() const { return text[at]; }
    char next() const { return at + 1 < text.size() ? text[at + 1] : '\n'; }
    void advance() {
        if (text[at] == '\n') ++line, line_start = at + 1;
        ++at;
    }
};

constexpr const char* comma_outside =
    "a ',' outside [...] and {...} where YAML reads no value (quote a value that begins with it)";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Past a quoted scalar that begins at the scan's place, over as many lines
// as it takes; false when the text ends inside it.
bool skip_quoted(Scan& s) {
    const char quote = s.here();
    s.advance();
    while (!s.done()) {
        const char c = s.here();
        if (quote == '"' && c == '\\') {
            s.advance();
            if (!s.done()) s.advance();
            continue;
        }
        if (c == quote && quote == '\'' && s.next() == '\'') {  // '' is a quote
            s.advance(), s.advance();
            continue;
        }
        s.advance();
        if (c == quote) return true;
    }
    return false;
}

}  // namespace

void check_text(std::string_view text, std::vector<Problem>* problems) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        Scan s{text};
        while (s.at < nul) s.advance();
        problems->push_back({s.line, s.column(), "a NUL byte: a scenario is text"});
        return;
    }
    Scan s{text};
    std::vector<int> indents;  // of the block collections open
    int flow = 0;              // brackets open
    // A block scalar's lines are text: those deeper than the line of its
    // '|' or '>', as deep as the first of them at least.
    int block_scalar = -1;  // the indentation of the line of its '|' or '>', or -1
    int block_text = -1;    // the indentation of its first line of text, or -1
    while (!s.done()) {
        // A line: its indentation first, then its nodes.
        int indent = 0;
        while (!s.done() && s.here() == ' ') s.advance(), ++indent;
        if (s.done()) break;
        const bool empty = s.here() == '\n' || s.here() == '\r';
        if (s.here() == ',' && flow == 0) {  // as below, whatever a block scalar around it would hold
            problems->push_back({s.line, s.column(), comma_outside});
            return;
        }
        if (block_scalar >= 0 && block_text < 0 && !empty && indent > block_scalar) block_text = indent;
        if (block_scalar >= 0 && (empty || (block_text >= 0 && indent >= block_text))) {
            while (!s.done() && s.here() != '\n') s.advance();
            if (!s.done()) s.advance();
            continue;
        }
        block_scalar = block_text = -1;
        if (s.here() == '#') {
            while (!s.done() && s.here() != '\n') s.advance();
            if (!s.done()) s.advance();
            continue;
        }
        if (!empty && flow == 0) {
            while (!indents.empty() && indents.back() >= indent) indents.pop_back();
            indents.push_back(indent);
        }
        int depth = int(indents.size());
        bool at_node = true;     // where a node may begin: a quote, a bracket, "- "
        bool after_node = false;  // just past a quoted scalar or a flow collection
        while (!s.done() && s.here() != '\n') {
            const char c = s.here();
            if (c == '#' && (s.at == s.line_start || is_blank(text[s.at - 1]))) {
                while (!s.done() && s.here() != '\n') s.advance();
                break;
            }
            if (at_node && (c == '\'' || c == '"')) {
                const int line = s.line, column = s.column();
                if (!skip_quoted(s)) {
                    problems->push_back({line, column, std::string("a quoted scalar that never ends: its closing ") + c +
                                                           " is missing"});
                    return;
                }
                at_node = false;
                after_node = flow == 0;
                continue;
            }
            // A ',' outside brackets that begins no text of a plain scalar:
            // YAML has no such thing, and the parser, taking it for the start
            // of a node, makes empty nodes without end.
            if (c == ',' && flow == 0 && (at_node || after_node)) {
                problems->push_back({s.line, s.column(), comma_outside});
                return;
            }
            if (at_node && (c == '&' || c == '!')) {  // an anchor or a tag, before its node
                s.advance();
                while (!s.done() && !is_blank(s.here()) && !is_flow_indicator(s.here())) s.advance();
                continue;
            }
            if (at_node && (c == '|' || c == '>') && flow == 0) {  // a block scalar: its lines are text
                block_scalar = indent;
                // An indentation given (|2, >-1) sets its text's.
                for (s.advance(); !s.done() && (s.here() == '+' || s.here() == '-' || is_digit(s.here())); s.advance())
                    if (is_digit(s.here())) block_text = indent + (s.here() - '0');
                while (!s.done() && s.here() != '\n') s.advance();
                break;
            }
            if (at_node && (c == '-' || c == '?') && is_blank(s.next())) {
                depth += flow == 0;  // a sequence's entry, or a key, whose node begins after it
            } else if ((at_node || flow > 0) && (c == '[' || c == '{')) {
                ++flow;
                at_node = true;
            } else if (flow > 0 && (c == ']' || c == '}')) {
                --flow;
                at_node = false;
                after_node = flow == 0;
            } else if ((flow > 0 && c == ',') || (c == ':' && is_blank(s.next()))) {
                at_node = true;
                after_node = false;
            } else if (!is_blank(c)) {
                at_node = after_node = false;
            }
            if (depth + flow > deepest_nesting) {
                problems->push_back({s.line, s.column(), "nested deeper than " + std::to_string(deepest_nesting) +
                                                             " levels: a scenario needs a few"});
                return;
            }
            s.advance();
        }
        if (!s.done()) s.advance();
    }
}

}  // namespace scenario
