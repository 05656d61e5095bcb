// The all-text forms: parse the texts, call the all-real form, and give back
// its name or the text of its value.
//
// Each form is one function with everything it calls inlined: on 32-bit
// x86 a real crosses a call through the x87 stack and memory, and the parse
// out of line cost the 32-bit text forms half as much again as inlined.
#include "device/device_operations.h"
#include "device/state.h"
#include "interface/parse.h"
#include "interface/value_text.h"

#define AF_TEXT_FORM [[gnu::flatten]] const char*

namespace appareil {

using af::parse;

namespace {
const char* value_text(double value) { return af::value_text(value, result_text); }
}  // namespace


AF_TEXT_FORM eadstr(const char* channel) { return value_text(eadouble(parse(channel))); }
AF_TEXT_FORM neadstr(const char* channel) { return neadouble(parse(channel)); }
AF_TEXT_FORM sadstr(const char* channel, const char* value) {
    return value_text(sadouble(parse(channel), parse(value)));
}
AF_TEXT_FORM nsadstr(const char* channel) { return nsadouble(parse(channel)); }
AF_TEXT_FORM ebstr(const char* channel) { return value_text(ebdouble(parse(channel))); }
AF_TEXT_FORM nebstr(const char* channel) { return nebdouble(parse(channel)); }
AF_TEXT_FORM sbstr(const char* channel, const char* value) {
    return value_text(sbdouble(parse(channel), parse(value)));
}
AF_TEXT_FORM nsbstr(const char* channel) { return nsbdouble(parse(channel)); }

}  // namespace appareil

#undef AF_TEXT_FORM
