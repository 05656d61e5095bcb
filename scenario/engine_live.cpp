// What the scenario library's live link asks of a scenario: its clock
// carried over to the scenario read again, and the answers a panel set by
// hand, which analog(k) and binary(k) read as the host was answered.
#include "scenario/model.h"

namespace scenario {

void continue_clock(Scenario& scenario, const Scenario& from) { scenario.start = from.start; }

double clock_step(const Scenario& scenario) { return scenario.step; }

bool live_link(const Scenario& scenario) { return scenario.live; }

void note_answer(Scenario& scenario, int slot, double real) { scenario.last_answers[slot] = real; }

}  // namespace scenario
