#pragma once

// The program-wide values a test may change: the flags and limits of modMain, the seams that
// answer dialogs and fix the clock, and the arguments. The one place that knows them all.

namespace ProgramState {

// Gives every one of them the value a fresh start has; the arguments become the installed
// program's path with none after it. A suite calls it between tests, after its windows closed,
// and sets again what it fixes for all its tests (a clock, a dialog's answer).
void reset();

} // namespace ProgramState
