/*
 * Builds a tree of rule nodes, scripts and commands from the text of a control document by
 * recursive descent. ParseDocument bounds the text, ParseControlStreamSample reads one element and
 * finds its row in kTags, and parseTag scans the attributes, parses the content by calling
 * ParseControlStreamSample again, and checks the closing element and the expected kind. The read
 * position is passed by reference through all of them, while m_element holds just the last element
 * read. An ordinary error gives an empty Result for that element; m_fatal makes the whole document
 * fail.
 */
#include "playback/ControlStreamParser.h"

#include "core/DebugOutput.h"
#include "playback/InteractivityCommand.h"
#include "playback/InteractivityHost.h"
#include "playback/RCInteractivityScript.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One converted value: a quoted string fills text and leaves number at 0, a decimal fills number
// and leaves text empty.
struct ScanValue
{
    std::string text;
    std::int64_t number = 0;
};

// The outcome of matching an element's attributes against a scan template, as sscanf counts it:
// the values converted, or -1 when the text ended before the first one. A quoted value longer
// than its limit stops the scan and sets overlong.
struct Scan
{
    int count = 0;
    bool overlong = false;
    std::vector<ScanValue> values;

    // The accessors take the position of the conversion in the template, counted from 0, and do
    // not check it. Callers must first know from count that the value was read.
    std::string const &text(std::size_t i) const { return values[i].text; }
    std::uint32_t u(std::size_t i) const { return static_cast<std::uint32_t>(values[i].number); }
    std::int32_t i(std::size_t i) const { return static_cast<std::int32_t>(values[i].number); }
};

// Template directives: a blank matches any white space (none included); %lu and %hu are
// unsigned decimals of 32 and 16 bits, %ld and %d signed 32-bit decimals (a value out of range
// does not match); %[^"] is one or more characters other than a double quote, at most 99 or
// the width given (%299[^"]); any other character matches itself.
Scan ScanTemplate(char const *input, char const *format)
{
    Scan scan;
    char const *in = input;
    bool inputFailure = false;
    for (char const *f = format; *f && !inputFailure;) {
        // A blank succeeds at the end of the input too, so a trailing blank in a template cannot
        // fail a scan.
        if (IsSpace(*f)) {
            while (IsSpace(*in))
                ++in;
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*in == '\0') {
                inputFailure = true;
                break;
            }
            // Attributes are matched letter by letter, so they must be written in the template's
            // order. For FlagTest, Value in front of FlagName stops at 'V' against 'F' with count
            // 0.
            if (*in != *f)
                break;
            ++in;
            ++f;
            continue;
        }
        ++f;
        std::size_t width = 0;
        while (IsDigit(*f))
            width = width * 10 + static_cast<std::size_t>(*f++ - '0');
        // Another set in a template would be treated as this one, because four characters are
        // skipped unread.
        if (*f == '[') {
            // Only %[^"] is used.
            f += 4;
            std::size_t const limit = width ? width : ControlStreamParser::kValueLimit;
            if (*in == '\0') {
                inputFailure = true;
                break;
            }
            char const *end = in;
            while (*end && *end != '"')
                ++end;
            // An empty value stops the scan, as it does in sscanf: StringValue="" leaves
            // SetGlobalVariableCommand with 3 values of 7, and the tag is refused.
            if (end == in)
                break;
            // sscanf would convert as many characters as the width allows and count them; here the
            // scan ends and parseTag makes the error fatal.
            if (static_cast<std::size_t>(end - in) > limit) {
                scan.overlong = true;
                break;
            }
            ScanValue value;
            value.text.assign(in, end);
            scan.values.push_back(std::move(value));
            ++scan.count;
            in = end;
            continue;
        }
        bool const half = *f == 'h';
        if (*f == 'h' || *f == 'l')
            ++f;
        bool const isUnsigned = *f == 'u';
        ++f;
        while (IsSpace(*in))
            ++in;
        if (*in == '\0') {
            inputFailure = true;
            break;
        }
        bool negative = false;
        if (*in == '+' || *in == '-') {
            negative = *in == '-';
            ++in;
        }
        // sscanf would wrap a negative number for %lu; here -1 stops the scan. A plus sign is
        // accepted for signed and unsigned values.
        if (!IsDigit(*in) || (negative && isUnsigned))
            break;
        // The negative side reaches one further, so -2147483648 is accepted while 2147483648 is
        // not. The sign is applied after the digits are read.
        std::int64_t const highest = isUnsigned ? (half ? 0xFFFF : 0xFFFFFFFFll) : 0x7FFFFFFFll + (negative ? 1 : 0);
        std::int64_t number = 0;
        bool range = true;
        while (IsDigit(*in)) {
            // Adding stops at the first excess, which keeps number far below the 64-bit limit
            // however many digits follow. For %hu, 70000 passes 65535 on its last digit and is
            // refused.
            if (range) {
                number = number * 10 + (*in - '0');
                if (number > highest)
                    range = false;
            }
            ++in;
        }
        if (!range)
            break;
        ScanValue value;
        value.number = negative ? -number : number;
        scan.values.push_back(std::move(value));
        ++scan.count;
    }
    // Text that runs out after at least one conversion keeps its count. The -1 appears in
    // parseTag's message as the number of arguments got.
    if (inputFailure && scan.count == 0)
        scan.count = -1;
    return scan;
}

// A prefix test: whatever follows the name is left to the attribute scan. compare stops at the end
// of a shorter element, which then does not match.
bool StartsWith(std::string const &element, char const *name)
{
    return element.compare(0, std::strlen(name), name) == 0;
}

// parseTag switches on these values but reads them from the kTags row, so the rows need not stand
// in this order. A new tag needs a value here, a row and a case.
enum Tag {
    TagRuleRootNode,
    TagVideoOverlay,
    TagSphericalOverlay,
    TagViewPortDecorator,
    TagViewPortControl,
    TagAudioOverlay,
    TagTransparencyVideoOverlay,
    TagRCInteractivityScript,
    TagSetBoolControlFlagCommand,
    TagStreamEnableDisableCommand,
    TagFlagTest,
    TagInteractivityRegion,
    TagPlayerControlCommand,
    TagSetGlobalVariableCommand,
    TagOpenURLCommand,
    TagStepFramesCommand,
    TagInterpolatedVideoOverlay,
    TagNavigationCommand,
    TagThumbnailVideoOverlay,
};

// Prefixes of the texts that some tags write in place of the plain "Error: ".
char const kLong[] = "ControlStreamDecoder::ParseControlStreamSample() Error: ";
char const kLongTight[] = "ControlStreamDecoder::ParseControlStreamSample()Error: ";

// What the shared steps of parseTag need to know about a tag: how to scan it, whether a closing
// element must follow, where it may stand and how its errors read. The rest is in the tag's case.
struct TagInfo
{
    Tag tag;
    char const *name;
    char const *scanTemplate;   // null: nothing is scanned
    // May be lower than the number of conversions: the root's size is optional, and OpenURLCommand
    // needs just the first of its two. A case with optional values must test scan.count before
    // using them.
    int values;                 // values the scan must read (0: any count will do)
    // False for the commands, which stand alone; a closing element written for one is logged as an
    // unknown tag.
    bool closing;
    // The one kind of place where the tag may stand, compared with the caller's kind once the tag
    // has been parsed in full.
    ControlStreamParser::ExpectedKind accepted;
    char const *valuesPrefix;   // the texts' prefixes: values, processor, tag missing, type
    char const *processorPrefix;
    char const *missingPrefix;
    char const *typePrefix;
    // Equal to name except for TransparencyVideoOverlay, which reports as VideoOverlay.
    char const *messageName;    // the tag name in the interaction vector and processor texts
};

using K = ControlStreamParser;

// The first row whose name begins the element is taken. No name here begins another; a new one
// that extends an existing name, such as VideoOverlay with a suffix, would have to stand before
// it. The order of conversions in a template fixes the indexes used in parseTag, so a template and
// its case must change together.
TagInfo const kTags[] = {
    {TagRuleRootNode, "RuleRootNode", " Width=%lu Height=%lu ", 0, true, K::ExpectRuleRootNode, "Error: ", "Error: ",
     "Error: ", "Error: ", "RuleRootNode"},
    {TagVideoOverlay, "VideoOverlay",
     " StreamName=\"%[^\"]\" SrcLeft=%lu SrcTop=%lu SrcWidth=%lu SrcHeight=%lu DestLeft=%lu DestTop=%lu "
     "DestWidth=%lu DestHeight=%lu InteractionType=\"%[^\"]\" ",
     10, true, K::ExpectAnyNode, "Error: ", "Error: ", "Error: ", "Error: ", "VideoOverlay"},
    {TagSphericalOverlay, "SphericalOverlay", " SiteID=%hu StreamName=\"%[^\"]\" Lens=%d Dewarping=\"%[^\"]\" ", 4,
     true, K::ExpectAnyNode, kLongTight, kLong, kLong, kLong, "SphericalOverlay"},
    {TagViewPortDecorator, "ViewPortDecorator", " StreamName=\"%[^\"]\" xPos=%d yPos=%d", 3, true, K::ExpectAnyNode,
     kLongTight, "Error: ", kLong, kLong, "ViewPortDecorator"},
    {TagViewPortControl, "ViewPortControl", " StreamName=\"%[^\"]\" ", 1, true, K::ExpectAnyNode, kLongTight,
     "Error: ", kLong, kLong, "ViewPortControl"},
    {TagAudioOverlay, "AudioOverlay", " StreamName=\"%[^\"]\" ", 1, true, K::ExpectAnyNode, "Error: ", "Error: ",
     "Error: ", "Error: ", "AudioOverlay"},
    {TagTransparencyVideoOverlay, "TransparencyVideoOverlay",
     " StreamName=\"%[^\"]\" TransparencyVariableName=\"%[^\"]\" SrcLeft=%lu SrcTop=%lu SrcWidth=%lu "
     "SrcHeight=%lu DestLeft=%lu DestTop=%lu DestWidth=%lu DestHeight=%lu InteractionType=\"%[^\"]\" ",
     11, true, K::ExpectAnyNode, "Error: ", "Error: ", "Error: ", "Error: ", "VideoOverlay"},
    {TagRCInteractivityScript, "RCInteractivityScript", nullptr, 0, true, K::ExpectInteractivityScript, "Error: ",
     "Error: ", "Error: ", "Error: ", "RCInteractivityScript"},
    {TagSetBoolControlFlagCommand, "SetBoolControlFlagCommand", " FlagName=\"%[^\"]\" Value=\"%[^\"]\" ", 2, false,
     K::ExpectInteractivityCommand, "Error: ", "Error: ", "Error: ", "Error: ", "SetBoolControlFlagCommand"},
    {TagStreamEnableDisableCommand, "StreamEnableDisableCommand", " StreamName=\"%[^\"]\" Value=\"%[^\"]\" ", 2,
     false, K::ExpectInteractivityCommand, "Error: ", "Error: ", "Error: ", "Error: ", "StreamEnableDisableCommand"},
    {TagFlagTest, "FlagTest", " FlagName=\"%[^\"]\" Value=\"%[^\"]\" ", 2, true, K::ExpectAnyNode, "Error: ",
     "Error: ", "Error: ", "Error: ", "FlagTest"},
    {TagInteractivityRegion, "InteractivityRegion",
     " Left=%lu Top=%lu Width=%lu Height=%lu InteractionType=\"%[^\"]\" ", 5, true, K::ExpectAnyNode, "Error: ",
     "Error: ", "Error: ", "Error: ", "InteractivityRegion"},
    {TagPlayerControlCommand, "PlayerControlCommand", " Command=\"%[^\"]\" Value=%lu ", 2, false,
     K::ExpectInteractivityCommand, "Error: ", "Error: ", "Error: ", "Error: ", "PlayerControlCommand"},
    {TagSetGlobalVariableCommand, "SetGlobalVariableCommand",
     " Command=\"%[^\"]\" VariableName=\"%[^\"]\" BoolValue=\"%[^\"]\" StringValue=\"%[^\"]\" IntegerValue=%ld "
     "Min=%ld Max=%ld ",
     7, false, K::ExpectInteractivityCommand, "Error: ", "Error: ", "Error: ", "Error: ", "SetGlobalVariableCommand"},
    {TagOpenURLCommand, "OpenURLCommand", " URL=\"%299[^\"]\" BrowserFrame=\"%[^\"]\" ", 1, false,
     K::ExpectInteractivityCommand, "Error: ", "Error: ", "Error: ", "Error: ", "OpenURLCommand"},
    {TagStepFramesCommand, "StepFramesCommand", " Value=%lu ", 1, false, K::ExpectInteractivityCommand, "Error: ",
     "Error: ", "Error: ", "Error: ", "StepFramesCommand"},
    {TagInterpolatedVideoOverlay, "InterpolatedVideoOverlay",
     " StreamName=\"%[^\"]\" StartPresentationTime=%lu StartSrcLeft=%lu StartSrcTop=%lu StartSrcWidth=%lu "
     "StartSrcHeight=%lu StartDestLeft=%lu StartDestTop=%lu StartDestWidth=%lu StartDestHeight=%lu "
     "EndPresentationTime=%lu EndSrcLeft=%lu EndSrcTop=%lu EndSrcWidth=%lu EndSrcHeight=%lu EndDestLeft=%lu "
     "EndDestTop=%lu EndDestWidth=%lu EndDestHeight=%lu InteractionType=\"%[^\"]\" ",
     20, true, K::ExpectAnyNode, "Error: ", "Error: ", "Error: ", "Error: ", "InterpolatedVideoOverlay"},
    {TagNavigationCommand, "NavigationCommand", " StreamName=\"%[^\"]\" ", 1, false, K::ExpectInteractivityCommand,
     "Error: ", "Error: ", "Error: ", "Error: ", "NavigationCommand"},
    {TagThumbnailVideoOverlay, "ThumbnailVideoOverlay",
     " StreamName=\"%[^\"]\" Image=%lu NumImages=%lu DestLeft=%lu DestTop=%lu DestWidth=%lu DestHeight=%lu "
     "InteractionType=\"%[^\"]\" ",
     8, true, K::ExpectAnyNode, "Error: ", "Error: ", "Error: ", "Error: ", "ThumbnailVideoOverlay"},
};

// Used for the wrong-type message. The default stands for ExpectInteractivityCommand, so a new
// kind needs a case of its own to be named correctly.
char const *KindName(ControlStreamParser::ExpectedKind kind)
{
    switch (kind) {
    case ControlStreamParser::ExpectRuleRootNode:
        return "RuleRootNode";
    case ControlStreamParser::ExpectAnyNode:
        return "CompositeAndInteractivityRules";
    case ControlStreamParser::ExpectInteractivityScript:
        return "RCInteractivityScript";
    default:
        return "InteractivityCommand";
    }
}

// Releases a counted object unless it is handed on.
struct Held
{
    // This holder owns one reference, so early returns in parseTag need no cleanup. A Held must
    // not be copied, since both copies would release the same reference.
    RefCountedObject *object = nullptr;
    ~Held()
    {
        if (object)
            object->Release();
    }
    // Clearing object keeps the destructor from releasing the reference that the caller now owns.
    RefCountedObject *release()
    {
        RefCountedObject *const o = object;
        object = nullptr;
        return o;
    }
};

}  // namespace

ControlStreamParser::ControlStreamParser(InteractivityHost *controller, ControlStreamDecoder *decoder)
    : m_controller(controller), m_decoder(decoder)
{
    // readElement stores at most kElementSize - 1 characters, so the buffer never has to grow
    // after this.
    m_element.reserve(kElementSize);
}

// Without a sink the arguments go straight to the debug output. With one, the line is formatted
// into a fixed buffer first, and just a line that does not fit is formatted a second time into a
// string of the right size.
void ControlStreamParser::log(char const *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (!m_sink) {
        displayDebugStringArglist(format, arguments);
        va_end(arguments);
        return;
    }
    char small[512];
    // The first vsnprintf uses up arguments, so a second pass needs its own copy, and each way out
    // from here has to end both lists.
    va_list copy;
    va_copy(copy, arguments);
    int const n = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminator: 511 characters still fit the 512 bytes, 512 do not. A longer
    // text gets n + 1 bytes for the terminator, which resize cuts off again.
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(copy);
        m_sink(std::string(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<std::size_t>(n));
    m_sink(text);
}

// Leaves the next element in m_element without its angle brackets and moves position past it. An
// element ends at '>' or at a line break, whichever comes first, so it cannot span lines, and a
// '>' inside a quoted value ends it too. At the end of the text m_element is empty.
void ControlStreamParser::readElement(std::size_t &position)
{
    char const *const text = m_text;
    std::size_t const end = m_length;
    std::size_t p = position;
    while (p < end && IsSpace(text[p]))
        ++p;
    // Plain text in front of an element is passed over. A '#' is not stepped over below but kept
    // as the first character, by which the callers recognise a comment and read on.
    while (p < end && text[p] != '#' && text[p] != '<' && text[p] != '\r' && text[p] != '\n')
        ++p;
    if (p < end && text[p] != '#')
        ++p;
    m_element.clear();
    while (p < end && text[p] != '>' && text[p] != '\r' && text[p] != '\n' && m_element.size() < kElementSize - 1)
        m_element.push_back(text[p++]);
    if (p < end)
        ++p;
    position = p;
}

// Returns the root with one reference for the caller, or null. The text need not end in a null
// character, but one inside it ends the document early. Nothing after the root's closing element
// is read.
RuleRootNode *ControlStreamParser::ParseDocument(char const *text, std::size_t length)
{
    if (!text)
        return nullptr;
    m_text = text;
    m_length = 0;
    while (m_length < length && text[m_length] != '\0')
        ++m_length;
    m_fatal = false;
    m_depth = 0;
    // Geometries are shared within one document only. The second clear, after parsing, drops the
    // parser's references and leaves those held elsewhere.
    m_geometries.clear();
    std::size_t position = 0;
    Result result = ParseControlStreamSample(position, ExpectRuleRootNode, 1);
    m_text = nullptr;
    m_length = 0;
    m_geometries.clear();
    RuleRootNode *root = result.object ? dynamic_cast<RuleRootNode *>(result.object) : nullptr;
    // A result that is refused here still owns what it holds, so it has to be freed.
    if (m_fatal || !root) {
        if (result.object)
            result.object->Release();
        delete result.command;
        return nullptr;
    }
    return root;
}

// Reads the next element and passes it to parseTag. An empty Result can mean a closing element, an
// unknown or refused tag, or a fatal error; callers find out which by testing m_fatal and reading
// on with closingFollows. level is just for the log, while the nesting limit uses m_depth.
ControlStreamParser::Result ControlStreamParser::ParseControlStreamSample(std::size_t &position, ExpectedKind kind,
                                                                           int level)
{
    Result none;
    if (!m_text || m_fatal)
        return none;
    log("ControlStreamDecoder::ParseControlStreamSample() call level: %d\n", level);
    // Bounds the recursion, and with it the stack a deeply nested document can use. No new element
    // has been read yet, so the message shows the last one before it.
    if (m_depth >= kMaxLevel) {
        log("Error: elements nested deeper than %d levels.  Line was '%s'.\n", kMaxLevel, m_element.c_str());
        m_fatal = true;
        return none;
    }
    // Undoes the count on each way out, including the return through parseTag.
    struct Depth
    {
        int &depth;
        explicit Depth(int &d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_depth);

    // Kept so that a closing element can be given back to the caller. Comments passed over on the
    // way are then read again.
    std::size_t const start = position;
    do
        readElement(position);
    while (!m_element.empty() && m_element[0] == '#');

    TagInfo const *info = nullptr;
    for (TagInfo const &candidate : kTags) {
        if (StartsWith(m_element, candidate.name)) {
            info = &candidate;
            break;
        }
        // A closing element ends the content of the tag that asked for more. position goes back so
        // that closingFollows can read it: /FlagTest first ends the list of children here and is
        // then consumed for the FlagTest itself. Whether the name is the right one is checked
        // there, not here.
        if (candidate.closing && m_element.size() > 1 && m_element[0] == '/' &&
            m_element.compare(1, std::strlen(candidate.name), candidate.name) == 0) {
            position = start;
            return none;
        }
    }
    // The end of the text also arrives here, with an empty element. Unlike a closing element, an
    // unknown one is not given back.
    if (!info) {
        log("Error: Unrecogonized tag.  Line was '%s'.\n", m_element.c_str());
        return none;
    }
    return parseTag(static_cast<int>(info - kTags), position, kind, level);
}

// Consumes the next element whether it matches or not. A refused child leaves position behind what
// it has read, so its parent survives only if the parent's own closing element comes next.
bool ControlStreamParser::closingFollows(std::size_t &position, char const *name, char const *prefix)
{
    do
        readElement(position);
    while (!m_element.empty() && m_element[0] == '#');
    if (!m_element.empty() && m_element[0] == '/' && m_element.compare(1, std::strlen(name), name) == 0)
        return true;
    log("%s</%s> tag missing.  Line was '%s'.\n", prefix, name, m_element.c_str());
    return false;
}

// Returns the script with a reference, or null if there is none or it was refused. Callers cannot
// tell these apart and go on without a script; they test m_fatal for errors that must stop them.
RCInteractivityScript *ControlStreamParser::optionalScript(std::size_t &position, int level)
{
    Result const r = ParseControlStreamSample(position, ExpectInteractivityScript, level + 1);
    delete r.command;
    RCInteractivityScript *const script = r.object ? dynamic_cast<RCInteractivityScript *>(r.object) : nullptr;
    if (r.object && (!script || m_fatal)) {
        r.object->Release();
        return nullptr;
    }
    return script;
}

// Handles one element in fixed steps: scan the attributes, build the object in the tag's case,
// which also parses the content, require the closing element, then compare the kind. Every early
// return gives an empty Result, and the local holders free what was built so far.
ControlStreamParser::Result ControlStreamParser::parseTag(int tagIndex, std::size_t &position, ExpectedKind kind,
                                                          int level)
{
    TagInfo const &t = kTags[tagIndex];
    Result none;
    // The element's own text: parsing the content reuses the element buffer.
    std::string const element = m_element;
    char const *const line = element.c_str();

    if (t.tag == TagSphericalOverlay || t.tag == TagViewPortDecorator || t.tag == TagViewPortControl)
        log("ControlStreamDecoder::ParseControlStreamSample(): starting parsing of %s tag: %s\n", t.name, line);

    Scan scan;
    // The scan starts right behind the name. A tag without a template keeps count 0 and has no
    // values.
    if (t.scanTemplate)
        scan = ScanTemplate(line + std::strlen(t.name), t.scanTemplate);
    // A value that is too long fails the whole document, not just the tag. For OpenURLCommand,
    // count 0 tells that the URL was too long; with count 1 it was BrowserFrame, which has the
    // ordinary limit.
    if (scan.overlong) {
        log("Error: Bad formatting for <%s> tag -- a quoted value is longer than %u characters.  Line was '%s'.\n",
            t.name, static_cast<unsigned>(t.tag == TagOpenURLCommand && scan.count == 0 ? kURLLimit : kValueLimit),
            line);
        m_fatal = true;
        return none;
    }
    // count tells where the scan stopped: a VideoOverlay without SrcTop reads StreamName and
    // SrcLeft, fails at the 'W' of SrcWidth against 'T', and is refused with 2 of 10.
    if (t.values && scan.count < t.values) {
        log("%sBad formatting for <%s> tag -- didn't parse %d arguments (only got %d).  Line was '%s'.\n",
            t.valuesPrefix, t.name, t.tag == TagOpenURLCommand ? 2 : t.values, scan.count, line);
        return none;
    }

    auto interactions = [&](std::size_t i) -> InteractionVector const * {
        InteractionVector const *v = InteractionVectorByName(scan.text(i).c_str());
        if (!v)
            log("Error: Bad formatting for <%s> interaction vector name -- name of '%s' isn't valid interaction "
                "vector name.  Line was '%s'.\n",
                t.messageName, scan.text(i).c_str(), line);
        return v;
    };
    // A null controller and an unknown stream give the same message. A non-null result therefore
    // also proves that m_controller is set, which the SphericalOverlay and AudioOverlay cases rely
    // on.
    auto processor = [&](std::size_t i) -> SampleProcessor * {
        SampleProcessor *p = m_controller ? m_controller->findProcessor(scan.text(i)) : nullptr;
        if (!p)
            log("%sBad formatting for <%s> couldn't find sample processor for stream named '%s'.  Line was '%s'.\n",
                t.processorPrefix, t.messageName, scan.text(i).c_str(), line);
        return p;
    };
    // Only the exact lower-case words pass, so "True" is refused and value is left as it was. flag
    // just picks the wording of the message.
    auto trueOrFalse = [&](std::size_t i, bool &value, bool flag) -> bool {
        std::string const &text = scan.text(i);
        if (text == "true" || text == "false") {
            value = text == "true";
            return true;
        }
        if (flag)
            log("Error: Bad formatting for <%s> tag -- bad flag value of '%s' (must be 'true' or 'false').  Line "
                "was: '%s'.\n",
                t.name, text.c_str(), line);
        else
            log("Error: Bad formatting for <%s> tag -- bad boolean value of '%s' (must be 'true' or 'false').  "
                "Line was: '%s'.\n",
                t.name, text.c_str(), line);
        return false;
    };
    // Content of the root and of flag tests: nodes until one is refused or the closing element.
    auto children = [&](RuleContainer *container) -> bool {
        // Any empty result ends the list, whether it came from the closing element or a refused
        // child; closingFollows then decides about the container.
        for (;;) {
            Result const r = ParseControlStreamSample(position, ExpectAnyNode, level + 1);
            delete r.command;
            if (!r.object)
                break;
            auto *node = dynamic_cast<CompositeAndInteractivityRules *>(r.object);
            if (!node) {
                r.object->Release();
                break;
            }
            // The node's reference goes to the container: nothing here releases it afterwards.
            container->appendChild(node);
        }
        return !m_fatal;
    };

    // Each case fills either built or command, and both clean up on an early return.
    Held built;                                  // a node or script being built
    std::unique_ptr<InteractivityCommand> command;
    // This reference is dropped when parseTag returns, so an overlay that keeps the script needs
    // one of its own.
    Held script;                                 // an overlay's optional script

    switch (t.tag) {
    case TagRuleRootNode: {
        // The size may be left out, and one value alone is ignored. It is passed on before the
        // content is read, so it is set even if the document is refused later.
        if (scan.count == 2 && m_controller)
            m_controller->setPresentationSize(scan.u(0), scan.u(1));
        auto *root = new RuleRootNode(m_decoder);
        // Held before the children are parsed, so that a fatal error among them releases the root
        // on the way out.
        built.object = root;
        if (!children(root))
            return none;
        break;
    }
    case TagVideoOverlay: {
        // Indexes follow the template: 0 is StreamName, 1 to 4 the source and 5 to 8 the
        // destination rectangle, 9 InteractionType. The names are checked before the script is
        // parsed, so a bad one refuses the overlay with its content still unread.
        InteractionVector const *v = interactions(9);
        if (!v)
            return none;
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        script.object = optionalScript(position, level);
        if (m_fatal)
            return none;
        built.object = new VideoOverlay(p, scan.u(1), scan.u(2), scan.u(3), scan.u(4), scan.u(5), scan.u(6),
                                        scan.u(7), scan.u(8), *v, static_cast<RCInteractivityScript *>(script.object));
        break;
    }
    case TagTransparencyVideoOverlay: {
        // TransparencyVariableName takes index 1, so the rectangles move to 2 to 9 and
        // InteractionType to 10.
        InteractionVector const *v = interactions(10);
        if (!v)
            return none;
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        script.object = optionalScript(position, level);
        if (m_fatal)
            return none;
        built.object = new TransparencyVideoOverlay(p, scan.text(1), scan.u(2), scan.u(3), scan.u(4), scan.u(5),
                                                    scan.u(6), scan.u(7), scan.u(8), scan.u(9), *v,
                                                    static_cast<RCInteractivityScript *>(script.object));
        break;
    }
    case TagInterpolatedVideoOverlay: {
        // Two sets of nine values, each a time and two rectangles: 1 to 9 for the start and 10 to
        // 18 for the end, then InteractionType at 19.
        InteractionVector const *v = interactions(19);
        if (!v)
            return none;
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        script.object = optionalScript(position, level);
        if (m_fatal)
            return none;
        built.object = new InterpolatedVideoOverlay(
            p, scan.u(1), scan.u(2), scan.u(3), scan.u(4), scan.u(5), scan.u(6), scan.u(7), scan.u(8), scan.u(9),
            scan.u(10), scan.u(11), scan.u(12), scan.u(13), scan.u(14), scan.u(15), scan.u(16), scan.u(17),
            scan.u(18), *v, static_cast<RCInteractivityScript *>(script.object));
        break;
    }
    case TagThumbnailVideoOverlay: {
        InteractionVector const *v = interactions(7);
        if (!v)
            return none;
        // The stream must also have a known size, so processor() is not used and both failures
        // share one message. A null controller gives a null p, which keeps the size call from
        // being reached.
        SampleProcessor *p = m_controller ? m_controller->findProcessor(scan.text(0)) : nullptr;
        std::uint32_t width = 0, height = 0;
        if (!p || !m_controller->getVideoDecoderSize(p, width, height)) {
            log("Error: Bad formatting for <%s> couldn't find sample processor for stream named '%s'.  Line was "
                "'%s'.\n",
                t.name, scan.text(0).c_str(), line);
            return none;
        }
        if (width == 0 || height == 0) {
            log("Error: while parsing <ThumbnailVideoOverlay> -- thumbnail sample width of %lu or height of %lu is "
                "0.  Line was '%s'.\n",
                static_cast<unsigned long>(width), static_cast<unsigned long>(height), line);
            return none;
        }
        // The element gives no source rectangle: it is worked out from the strip's size, known to
        // be nonzero here, the image number and the number of images.
        std::uint32_t srcLeft = 0, srcTop = 0, srcWidth = 0, srcHeight = 0;
        if (!ThumbnailVideoOverlay::SourceRectangle(width, height, scan.u(1), scan.u(2), srcLeft, srcTop, srcWidth,
                                                    srcHeight)) {
            log("Error: while parsing <ThumbnailVideoOverlay> -- image %lu of %lu images does not fit a strip of "
                "%lu x %lu pixels.  Line was '%s'.\n",
                static_cast<unsigned long>(scan.u(1)), static_cast<unsigned long>(scan.u(2)),
                static_cast<unsigned long>(width), static_cast<unsigned long>(height), line);
            return none;
        }
        script.object = optionalScript(position, level);
        if (m_fatal)
            return none;
        built.object = new ThumbnailVideoOverlay(p, srcLeft, srcTop, srcWidth, srcHeight, scan.u(3), scan.u(4),
                                                 scan.u(5), scan.u(6), *v,
                                                 static_cast<RCInteractivityScript *>(script.object));
        break;
    }
    case TagSphericalOverlay: {
        local::ProjectionType const projection = ProjectionGeometry::TranslateDewarpingStyle(scan.text(3).c_str());
        // 99 is the result that stands for an unknown style name.
        if (static_cast<int>(projection) == 99) {
            log("ControlStreamDecoder::ParseControlStreamSample() Error: Bad formatting for <SphericalOverlay> "
                "dewarping style -- style of '%s' isn't a valid dewarping style.  Line was '%s'.\n",
                scan.text(3).c_str(), line);
            return none;
        }
        SampleProcessor *p = processor(1);
        if (!p)
            return none;
        // m_controller is not tested, since processor() found p through it. Without a current
        // sensor the default cubic one is used.
        local::RCPtr<local::Sensor> sensor = m_controller->getCurrentSensor();
        if (!sensor)
            sensor = local::Sensor::defaultCubic();
        boost::intrusive_ptr<ProjectionGeometry> geometry;
        // Overlays of one document with the same lens and projection share a geometry: two with
        // Lens=2 and the same style get one object, a third with Lens=3 gets another. The sensor
        // is not part of the key. A pair is added only when it was not found, so at most one entry
        // matches.
        for (MadeGeometry const &made : m_geometries)
            if (made.lens == scan.i(2) && made.projection == static_cast<int>(projection))
                geometry = made.geometry;
        if (!geometry) {
            // With false the pointer takes over the new object's first reference instead of adding
            // one; the list entry then adds its own.
            geometry.reset(new ProjectionGeometry(static_cast<unsigned>(scan.i(2)), projection, sensor, 25), false);
            m_geometries.push_back({scan.i(2), static_cast<int>(projection), geometry});
        }
        // Logged for a shared geometry too, not just for one newly made.
        log("ControlStreamDecoder::ParseControlStreamSample(): <SphericalOverlay>: site %hu, (lens %d) created new "
            "render geometry object 0x%08lx, calibPtr: %p\n",
            static_cast<unsigned short>(scan.u(0)), scan.i(2),
            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(geometry.get())),
            static_cast<void const *>(sensor.get()));
        // The overlay gets a bare pointer. The local reference ends with this case and the list's
        // with ParseDocument, so the overlay must hold one itself to keep the geometry.
        built.object = new SphericalOverlay(p, scan.i(2), geometry.get(), static_cast<std::uint16_t>(scan.u(0)));
        break;
    }
    case TagViewPortDecorator: {
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        built.object = new ViewPortDecorator(p, scan.text(0), scan.u(1), scan.u(2));
        break;
    }
    case TagViewPortControl: {
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        built.object = new ViewPortControl(p, scan.text(0));
        break;
    }
    case TagAudioOverlay: {
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        // These zeros are what the overlay gets if getAudioFormat writes nothing, as no result is
        // checked.
        std::uint32_t block = 0;
        std::uint16_t channels = 0, bits = 0;
        m_controller->getAudioFormat(block, channels, bits);
        built.object = new AudioOverlay(p, block, channels, bits);
        break;
    }
    case TagRCInteractivityScript: {
        auto *newScript = new RCInteractivityScript;
        built.object = newScript;
        // Commands are added in document order until the first empty result, which comes from the
        // closing element or a refused command. AddCommand takes the command over: it is not
        // deleted here.
        for (;;) {
            Result const r = ParseControlStreamSample(position, ExpectInteractivityCommand, level + 1);
            if (r.object)
                r.object->Release();
            if (!r.command)
                break;
            newScript->AddCommand(r.command);
        }
        if (m_fatal)
            return none;
        break;
    }
    case TagFlagTest: {
        bool value = false;
        if (!trueOrFalse(1, value, true))
            return none;
        // The second argument is 0 for "true" and 1 for "false", the reverse of the bool's own
        // number; passing value directly would swap the two.
        auto *test = new FlagTest(scan.text(0), value ? 0 : 1);
        built.object = test;
        if (!children(test))
            return none;
        break;
    }
    case TagInteractivityRegion: {
        // A region has no stream, so no processor is looked up: 0 to 3 are the rectangle and 4 is
        // InteractionType.
        InteractionVector const *v = interactions(4);
        if (!v)
            return none;
        script.object = optionalScript(position, level);
        if (m_fatal)
            return none;
        built.object = new InteractivityRegion(scan.u(0), scan.u(1), scan.u(2), scan.u(3), *v,
                                               static_cast<RCInteractivityScript *>(script.object));
        break;
    }
    case TagSetBoolControlFlagCommand: {
        bool value = false;
        if (!trueOrFalse(1, value, true))
            return none;
        command.reset(new SetBoolControlFlagCommand(scan.text(0), value));
        break;
    }
    case TagStreamEnableDisableCommand: {
        std::string const &value = scan.text(1);
        if (value != "enable" && value != "disable") {
            log("Error: Bad formatting for <StreamEnableDisableCommand> tag -- bad value of '%s' (must be 'enable' "
                "or 'disable').  Line was: '%s'.\n",
                value.c_str(), line);
            return none;
        }
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        command.reset(new StreamEnableDisableCommand(p, value == "enable"));
        break;
    }
    case TagPlayerControlCommand:
        command.reset(new PlayerControlCommand(PlayerControlCodeByName(scan.text(0).c_str()), scan.u(1)));
        break;
    case TagSetGlobalVariableCommand: {
        // BoolValue must be a valid word even when the command sets something else, just as all
        // seven attributes must be present.
        bool value = false;
        if (!trueOrFalse(2, value, false))
            return none;
        SetGlobalVariableCode const code = SetGlobalVariableCodeByName(scan.text(0).c_str());
        // One argument serves two purposes. With IntegerValue=7 Min=0 Max=10,
        // SetVariableValueInteger passes 7 and 10, while every other code passes 0 and 10.
        command.reset(new SetGlobalVariableCommand(code, scan.text(1), value, scan.text(3),
                                                   code == SetVariableValueInteger ? scan.i(4) : scan.i(5),
                                                   scan.i(6)));
        break;
    }
    case TagOpenURLCommand:
        // The scan may have stopped after the URL, so the second value is read only when count
        // says it exists; otherwise the frame is empty.
        command.reset(new OpenURLCommand(scan.text(0), scan.count >= 2 ? scan.text(1) : std::string()));
        break;
    case TagStepFramesCommand:
        command.reset(new StepFramesCommand(scan.u(0)));
        break;
    case TagNavigationCommand: {
        SampleProcessor *p = processor(0);
        if (!p)
            return none;
        command.reset(new NavigationCommand(p));
        break;
    }
    }

    // Commands skip this check, so the element after them stays unread for the caller's loop.
    if (t.closing && !closingFollows(position, t.name, t.missingPrefix))
        return none;
    // Compared last, when content and closing element have been consumed, so position stands
    // behind the whole misplaced tag.
    if (kind != t.accepted) {
        // For a tag with a closing element, m_element holds that element by now, not the tag's own
        // text.
        log("%sTypeInfo of '%s' expected, is wrong for encountered <%s> tag.  Line was '%s'.\n", t.typePrefix,
            KindName(kind), t.name, m_element.c_str());
        return none;
    }
    // Exactly one of the two is set. Ownership passes to the caller, who has to release the object
    // or delete the command.
    Result result;
    result.object = built.release();
    result.command = command.release();
    return result;
}
