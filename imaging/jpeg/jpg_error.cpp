// Error texts of the codec, from the one status table.
#include "imaging/jpeg/jpg_internal.h"

#include <cstdio>

namespace {

struct jpg_status_entry {
    int code;
    const char *text;
    bool leads;
};

#define JPG_STATUS_ENTRY(name, number, text, leads) {name, text, leads != 0},
const jpg_status_entry jpg_statuses[] = {JPG_STATUS_TABLE(JPG_STATUS_ENTRY)};
#undef JPG_STATUS_ENTRY

const jpg_status_entry *jpg_find_status(int code)
{
    for (const jpg_status_entry &e : jpg_statuses)
        if (e.code == code)
            return &e;
    return nullptr;
}

// The lead of a report: the status's own text for the first five, "General error" for the others.
const char *jpg_report_lead(int code)
{
    const jpg_status_entry *e = jpg_find_status(code);
    return e && e->leads ? e->text : "General error";
}

} // namespace

extern "C" const char *jpg_status_text(int status)
{
    const jpg_status_entry *e = jpg_find_status(status);
    return e ? e->text : nullptr;
}

void jpg_report(char *text, int *status, int code, const char *unit, int line, const char *detail)
{
    if (status)
        *status = code;
    if (!text)
        return;
    if (detail && *detail)
        std::snprintf(text, 256, "%s: in file %s, line %d (%s)", jpg_report_lead(code), unit, line, detail);
    else
        std::snprintf(text, 256, "%s: in file %s, line %d", jpg_report_lead(code), unit, line);
}
