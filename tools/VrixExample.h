#pragma once
// The small example recording that `vrix make-example` writes.

// Writes it at path (".vrix" added when missing); returns the tool's exit status.
int WriteExampleRecording(char const *path);
