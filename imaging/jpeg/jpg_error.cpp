// Error texts of the codec.
#include "imaging/jpeg/jpg_internal.h"

#include <cstdio>

static const char *jpg_code_text(int code)
{
    switch (code) {
    case 0:
        return "No error";
    case 1:
        return "Bad parameter";
    case 2:
        return "Unsupported data type";
    case 3:
        return "Out of memory";
    case 4:
        return "Bad JPEG data";
    default:
        return "General error";
    }
}

void jpg_report(char *text, int *status, int code, const char *unit, int line, const char *detail)
{
    if (status)
        *status = code;
    if (!text)
        return;
    if (detail && *detail)
        std::snprintf(text, 256, "%s: in file %s, line %d (%s)", jpg_code_text(code), unit, line, detail);
    else
        std::snprintf(text, 256, "%s: in file %s, line %d", jpg_code_text(code), unit, line);
}
