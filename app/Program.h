#pragma once

// Starts the program: reads what must be known before the application exists, creates the main
// window and runs the event loop. Returns the process's exit status.
int runProgram(int argc, char** argv);
