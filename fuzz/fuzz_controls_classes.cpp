// The user's class file as the controls' COM layer reads and rewrites it, from any text: what a
// lookup found before a registration of another class is found the same after it, the new
// class is found with its module, and after its removal it is gone. The same text as a BSTR
// through the variant conversions: a number read back from its text is the same number.
#include "platform/com/Com.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A scratch $XDG_DATA_HOME, removed at exit (kept in a plain array, which outlives the exit handlers).
char g_home[] = "/tmp/qelta-fuzz-classes-XXXXXX";

std::string Home()
{
    static bool made = [] {
        if (!mkdtemp(g_home))
            std::abort();
        setenv("XDG_DATA_HOME", g_home, 1);
        std::atexit([] {
            char command[sizeof g_home + 16];
            std::snprintf(command, sizeof command, "rm -rf '%s'", g_home);
            if (std::system(command) != 0)
                return;
        });
        return true;
    }();
    (void)made;
    return g_home;
}

const CLSID kAdded = {0x0F0F0F0F, 0x1E1E, 0x2D2D, {0x3C, 0x3C, 0x4B, 0x4B, 0x5A, 0x5A, 0x69, 0x69}};

struct Seen
{
    CLSID clsid;
    bool found;
    ClassEntry entry;
};

void CheckVariants(std::string const &text)
{
    VARIANT s, n, back, again;
    VariantInit(&s);
    VariantInit(&n);
    VariantInit(&back);
    VariantInit(&again);
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    for (VARTYPE vt : {VT_I2, VT_I4, VT_R8, VT_BOOL}) {
        if (VariantChangeType(&n, &s, 0, vt) != S_OK)
            continue;
        if (n.vt != vt || VariantChangeType(&back, &n, 0, VT_BSTR) != S_OK ||
            VariantChangeType(&again, &back, 0, vt) != S_OK)
            std::abort();
        bool same = vt == VT_I2 ? n.iVal == again.iVal
                    : vt == VT_I4 ? n.lVal == again.lVal
                    : vt == VT_BOOL ? n.boolVal == again.boolVal
                                    : (n.dblVal == again.dblVal || n.dblVal != n.dblVal);
        if (!same)
            std::abort();
        VariantClear(&n);
        VariantClear(&back);
        VariantClear(&again);
    }
    VariantClear(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    CheckVariants(text);
    {
        std::string folder = Home() + "/qelta";
        std::string command = "mkdir -p '" + folder + "'";
        static bool made = std::system(command.c_str()) == 0;
        (void)made;
        std::ofstream out(UserClassFile(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    // The CLSIDs the text names anywhere.
    std::vector<Seen> seen;
    for (std::size_t i = 0; i + 36 <= text.size() && seen.size() < 16; ++i) {
        GUID g;
        if (GuidFromString(text.substr(i, 36), &g) && g != kAdded) {
            Seen s{g, false, {}};
            s.found = FindClassEntry(g, &s.entry);
            if (s.found && (s.entry.module.empty() || s.entry.module[0] != '/'))
                std::abort();
            seen.push_back(s);
        }
    }
    if (!RegisterClassEntry({kAdded, "Fuzz.Added.1", "/opt/fuzz.so"}))
        return 0;
    ClassEntry added;
    if (!FindClassEntry(kAdded, &added) || added.module != "/opt/fuzz.so" || added.progId != "Fuzz.Added.1")
        std::abort();
    for (Seen const &s : seen) {
        ClassEntry e;
        bool found = FindClassEntry(s.clsid, &e);
        if (found != s.found || (found && (e.module != s.entry.module || e.progId != s.entry.progId)))
            std::abort();
    }
    if (!UnregisterClassEntry(kAdded) || FindClassEntry(kAdded, nullptr))
        std::abort();
    return 0;
}
