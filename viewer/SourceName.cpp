// Name routing: the three schemes, desktop URIs and absolute paths.
#include "viewer/SourceName.h"
#include "platform/mfc/App.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace quillon {

// Folds only A to Z, on both sides, so the result does not depend on the locale and a prefix with
// capitals, like "qeltaLogo:", matches too. A name shorter than the prefix fails.
bool HasPrefixNoCase(std::string const &name, const char *prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= name.size())
            return false;
        char a = name[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool IsBroadcastUrl(std::string const &name) { return HasPrefixNoCase(name, "qeltakv:"); }
bool IsFileUrl(std::string const &name) { return HasPrefixNoCase(name, "qeltafile:"); }
bool IsLogoUrl(std::string const &name) { return HasPrefixNoCase(name, "qeltaLogo:"); }
bool IsSourceUrl(std::string const &name) { return IsBroadcastUrl(name) || IsFileUrl(name) || IsLogoUrl(name); }

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        // Only ERANGE, a buffer too small, is worth another try. The buffer doubles from 4096
        // bytes up to 2 MiB; after that, or on another error, the root stands in.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return "/";
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Works on the text alone and resolves no symbolic links: "a/../b" in "/home/u" gives "/home/u/b".
// Empty and "." parts vanish, and ".." at the root has no effect.
std::string MakeAbsolute(std::string const &path, std::string const &cwd)
{
    std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Running up to and including the size handles the last part, which has no slash behind it.
    while (i <= full.size()) {
        std::size_t slash = full.find('/', i);
        if (slash == std::string::npos)
            slash = full.size();
        std::string part = full.substr(i, slash - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    std::string out;
    for (auto const &p : parts)
        out += "/" + p;
    // A trailing slash named a folder: keep it, so that the open reports a folder, not its parent.
    if (!out.empty() && full.size() > 1 && full.back() == '/')
        out += "/";
    return out.empty() ? "/" : out;
}

}  // namespace

// Brings a name to the one form the rest of the viewer uses; an empty result means that it names
// nothing. Schemes are tested before paths, or a URL would be joined to the current directory.
std::string CanonicalName(std::string const &name, std::string const &cwd)
{
    // A zero byte would cut the path where the system reads it: such a name names nothing.
    if (name.find('\0') != std::string::npos)
        return std::string();
    if (IsBroadcastUrl(name) || IsFileUrl(name)) {
        std::size_t scheme = IsBroadcastUrl(name) ? 8 : 10;
        if (name.compare(scheme, 2, "//") == 0)
            return name.substr(0, scheme) + name.substr(scheme + 2);
        return name;
    }
    if (IsLogoUrl(name))
        return name;
    std::string path;
    if (AfxPathFromFileUri(name, &path))
        return path.empty() ? std::string() : MakeAbsolute(path, cwd);
    // Another host's file cannot be opened here; its message names the URI as it came.
    if (HasPrefixNoCase(name, "file://"))
        return name;
    path = name;
    if (!path.empty() && path[0] == '"')
        path.erase(0, 1);
    // Cuts from the last quote on, so "/a b.pan" in quotes followed by other text gives /a b.pan.
    // A missing closing quote does no harm, as the opening one is already gone.
    std::size_t quote = path.rfind('"');
    if (quote != std::string::npos)
        path.erase(quote);
    if (path.empty())
        return std::string();
    return MakeAbsolute(path, cwd);
}

// Splits a canonical name into its kind, its target and, for qeltafile:, a frame number. An empty
// source returns the route with its defaults.
SourceRoute RouteSource(std::string const &source)
{
    SourceRoute route;
    if (source.empty())
        return route;
    if (IsBroadcastUrl(source)) {
        route.kind = SourceRoute::eBroadcast;
        route.target = source.substr(8);
        return route;
    }
    if (IsFileUrl(source)) {
        route.kind = SourceRoute::eFile;
        std::string rest = source.substr(10);
        // Searches from the end, so an earlier '#' stays part of the path.
        // "qeltafile:/m/a.pan#120" gives target "/m/a.pan" and frame 120, while "#x", a bare '#'
        // or one with no path before it stays in the target.
        std::size_t hash = rest.rfind('#');
        if (hash != std::string::npos && hash >= 1 && hash + 1 < rest.size()) {
            std::string number = rest.substr(hash + 1);
            bool digits = true;
            for (char c : number)
                digits = digits && c >= '0' && c <= '9';
            if (digits) {
                errno = 0;
                long long v = std::strtoll(number.c_str(), nullptr, 10);
                // Clamps instead of wrapping: "#9999999999" gives 2147483647, and so does a number
                // too long even for long long.
                route.frame = errno == ERANGE || v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
                route.target = rest.substr(0, hash);
                return route;
            }
        }
        route.target = rest;
        return route;
    }
    // Plain paths and the logo URL pass through unchanged.
    route.kind = SourceRoute::eOther;
    route.target = source;
    return route;
}

}  // namespace quillon
