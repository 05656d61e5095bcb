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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
    int block_scalar = -1;     // the indentation a block scalar's lines are deeper than, or -1
    while (!s.done()) {
        // A line: its indentation first, then its nodes.
        int indent = 0;
        while (!s.done() && s.here() == ' ') s.advance(), ++indent;
        if (s.done()) break;
        const bool empty = s.here() == '\n' || s.here() == '\r' || s.here() == '#';
        if (block_scalar >= 0 && (empty || indent > block_scalar)) {
            while (!s.done() && s.here() != '\n') s.advance();
            if (!s.done()) s.advance();
            continue;
        }
        block_scalar = -1;
        if (!empty && flow == 0) {
            while (!indents.empty() && indents.back() >= indent) indents.pop_back();
            indents.push_back(indent);
        }
        int depth = int(indents.size());
        bool at_node = true;  // where a node may begin: a quote, a bracket, "- "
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
                continue;
            }
            if (at_node && (c == '&' || c == '!')) {  // an anchor or a tag, before its node
                while (!s.done() && !is_blank(s.here())) s.advance();
                continue;
            }
            if (at_node && (c == '|' || c == '>') && flow == 0) {  // a block scalar: its lines are text
                block_scalar = indent;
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
            } else if ((flow > 0 && c == ',') || (c == ':' && is_blank(s.next()))) {
                at_node = true;
            } else if (!is_blank(c)) {
                at_node = false;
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
