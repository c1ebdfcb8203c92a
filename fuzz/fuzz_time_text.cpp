// Presentation-time text: every answer is either "no time" or a valid time that formats and reads
// back as itself, and for small plain fields it agrees with the scan format within a millisecond.
#include "container/file/PresentationTime.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 256)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();

    uint32_t const ms = Vrix::PresentationTimeFromString(text);
    if (ms != 0xFFFFFFFFu && Vrix::PresentationTimeFromString(Vrix::FormatPresentationTimeString(ms)) != ms)
        std::abort();

    // The scan format's own reading, where it is defined (no integer longer than nine digits, which
    // scanf would convert with overflow) and small enough not to wrap.
    size_t run = 0, longest = 0;
    for (char ch : text) {
        run = (ch >= '0' && ch <= '9') ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    if (text.size() < 64 && longest <= 9) {
        int h = -1, m = -1;
        double s = -1;
        if (std::sscanf(text.c_str(), " %d : %d : %lf", &h, &m, &s) == 3 && h >= 0 && h < 1000 && m >= 0 &&
            m < 1000 && s >= 0 && s < 100000) {
            double const ref = (h * 60.0 + m) * 60000.0 + static_cast<double>(static_cast<long long>(s * 1000));
            if (ms == 0xFFFFFFFFu || ms < ref - 0.5 || ms > ref + 1.5)
                std::abort();
        }
    }
    return 0;
}
