#pragma once
// The control-stream markup: one document per control sample, 8-bit text ended by a zero byte,
// a line-oriented sequence of <elements>. A recursive descent turns a document into a rule tree;
// every refusal is written to the debug output only and gives null, so that the caller keeps the
// tree it had. Quoted values longer than 99 characters (299 for a URL) and nesting deeper than
// kMaxLevel refuse the whole document.
#include "playback/RuleTree.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class InteractivityCommand;
class InteractivityHost;
class ControlStreamDecoder;

class ControlStreamParser
{
public:
    enum ExpectedKind {
        ExpectRuleRootNode,
        ExpectAnyNode,            // any CompositeAndInteractivityRules
        ExpectInteractivityScript,
        ExpectInteractivityCommand,
    };

    // A node or script (one reference for the caller), or a command (owned by the caller).
    struct Result
    {
        RefCountedObject *object = nullptr;
        InteractivityCommand *command = nullptr;
        bool empty() const { return !object && !command; }
    };

    static constexpr std::size_t kElementSize = 1024;   // an element holds at most 1023 characters
    static constexpr std::size_t kValueLimit = 99;
    static constexpr std::size_t kURLLimit = 299;
    static constexpr int kMaxLevel = 256;

    // The controller answers the stream-name lookups and takes the presentation size; the
    // decoder is recorded in the root (both may be null in tests; then no stream is found).
    ControlStreamParser(InteractivityHost *controller, ControlStreamDecoder *decoder);

    // Parses the document in text[0, length) up to its first zero byte: the root with one
    // reference, or null when the document is refused.
    RuleRootNode *ParseDocument(char const *text, std::size_t length);

    // One element and its content from the document of the running ParseDocument, starting at
    // position (advanced as elements are read). Null on a refusal or at a closing element,
    // which is then left unread.
    Result ParseControlStreamSample(std::size_t &position, ExpectedKind kind, int level);

    // Where refusals and progress lines go (the debug output unless set).
    void SetLogSink(std::function<void(std::string const &)> sink) { m_sink = std::move(sink); }

private:
    // Reads the next element into m_element (empty at the end of the text).
    void readElement(std::size_t &position);
    void log(char const *format, ...) __attribute__((format(printf, 2, 3)));
    Result parseTag(int tagIndex, std::size_t &position, ExpectedKind kind, int level);
    // The next non-comment element begins with "/" and the tag name (else logged with prefix).
    bool closingFollows(std::size_t &position, char const *name, char const *prefix);
    RCInteractivityScript *optionalScript(std::size_t &position, int level);

    InteractivityHost *m_controller;
    ControlStreamDecoder *m_decoder;
    char const *m_text = nullptr;
    std::size_t m_length = 0;
    bool m_fatal = false;
    int m_depth = 0;
    std::string m_element;
    // Geometries made for this document, by lens and projection: lens overlays that repeat a
    // lens share one (a geometry is immutable and costly to make).
    struct MadeGeometry
    {
        std::int32_t lens;
        int projection;
        boost::intrusive_ptr<ProjectionGeometry> geometry;
    };
    std::vector<MadeGeometry> m_geometries;
    std::function<void(std::string const &)> m_sink;
};
