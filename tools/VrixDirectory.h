#pragma once
// What "vrix info" shows of a recording beyond the container core: the stream directory of the
// container file object, as text or as one JSON document.
#include <cstdio>

// Appends the directory to the text listing.
void PrintVrixDirectory(char const *path, std::FILE *out);
// The whole of "vrix info" as one JSON document on standard output; diagnostics go to standard
// error so that the document stays parseable. Returns the exit status.
int PrintVrixInfoJson(char const *path);
