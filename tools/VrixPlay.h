#pragma once
// vrix play: a recording through the display engine and its headless renderer, one line
// "frame <number> <ms>" per frame shown at every lens site. Built as a module that vrix loads
// only for this command, so that the engine's libraries start after vrix has sent its console
// messages to standard error.

// argv holds FILE and the options after "play"; the exit status of the tool.
extern "C" int VrixPlayMain(int argc, char **argv);
