// What the scenario library's live link asks of a scenario: its clock
// carried over to the scenario read again, and the answers a panel set by
// hand, which analog(k) and binary(k) read as the host was answered.
#include "scenario/model.h"

namespace scenario {

void continue_clock(Scenario& s, const Scenario& from) { s.start = from.start; }

double clock_step(const Scenario& s) { return s.step; }

bool live_link(const Scenario& s) { return s.live; }

void note_answer(Scenario& s, int slot, double real) { s.last_answers[slot] = real; }

}  // namespace scenario
