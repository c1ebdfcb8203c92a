#pragma once
// vrix play: a recording through the display engine and its headless renderer, one line
// "frame <number> <ms>" per frame shown at every lens site.

// argv holds FILE and the options after "play"; the exit status of the tool.
int VrixPlayMain(int argc, char **argv);
