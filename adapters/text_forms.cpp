// The all-text forms: parse the texts, call the all-real form, and give back
// its name or the text of its value.
#include "operations.h"
#include "parse.h"
#include "value_text.h"

namespace appareil {

const char* eadstr(const char* channel) { return value_text(eadouble(parse(channel))); }
const char* neadstr(const char* channel) { return neadouble(parse(channel)); }
const char* sadstr(const char* channel, const char* value) {
    return value_text(sadouble(parse(channel), parse(value)));
}
const char* nsadstr(const char* channel) { return nsadouble(parse(channel)); }
const char* ebstr(const char* channel) { return value_text(ebdouble(parse(channel))); }
const char* nebstr(const char* channel) { return nebdouble(parse(channel)); }
const char* sbstr(const char* channel, const char* value) {
    return value_text(sbdouble(parse(channel), parse(value)));
}
const char* nsbstr(const char* channel) { return nsbdouble(parse(channel)); }

}  // namespace appareil
