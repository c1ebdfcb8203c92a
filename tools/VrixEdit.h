#pragma once
// The editing subcommands of the vrix tool: copy (with re-compression), append, split. The exit
// code of the command, or -1 when argv[1] names none of them.
int RunEditCommand(int argc, char **argv);
