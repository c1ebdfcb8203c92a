// Files carried by GUID: the table of contents in bytes, links, and extraction into a folder of
// the object's own.
#include "RecordingFixture.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace cfiletest;
namespace fs = std::filesystem;

namespace {

// Makes GetVrixFilePtr public, so that the tests can look at the raw streams and packets behind
// the object.
class FVRIX : public Vrix::CVRIX
{
public:
    using Vrix::CVRIX::CVRIX;
    using Vrix::CVRIX::GetVrixFilePtr;
};

// Returns an empty vector when there is no packet at that time, so a missing packet and an empty
// payload look alike to the caller.
Bytes Payload(Vrix::CVRIXFile &file, std::uint16_t id, std::uint32_t time)
{
    Vrix::VrixPacketPtr p = file.GetPacketForStream(id, time);
    if (!p)
        return Bytes();
    return Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize());
}

Bytes Of(ManagedBufferPtrType const &b) { return Bytes(b.get(), b.get() + b.size()); }

// Builds the expected table entry independently of the class under test. Tests compare it byte for
// byte, so the order of the keys matters. Location is 1 for embedded bytes and 0 for a link; the
// path type is 0 for relative, 1 for absolute and 2 for a URL.
Klv TocRecord(std::string const &base, local::GUID::CGUID const &guid, std::uint8_t location, std::string const &path,
              std::uint8_t pathType, std::uint8_t version = 0)
{
    return Klv()
        .str("basename", base)
        .str("filehandle", guid.string())
        .raw("location", 2, Bytes{location})
        .str("path", path)
        .raw("pathtype", 2, Bytes{pathType})
        .raw("version", 2, Bytes{version});
}

// Creates missing parent folders first, as writing a file does not do that.
void Touch(std::string const &path, std::string const &text)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteAll(path, Bytes(text.begin(), text.end()));
}

// Every extraction goes below a fresh $TMPDIR.
class Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied into a string below before setenv runs, since setenv may invalidate
        // the pointer that getenv returned.
        char const *old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old)
            m_oldTmp = old;
        m_tmp = m_dir.file("tmp");
        fs::create_directories(m_tmp);
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset must be unset again; setting it to an empty string would be a
        // different state for the code that reads it.
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // The folder "rec" does not exist at first. Each test creates it before opening a recording
    // here.
    std::string Path() const { return m_dir.file("rec/a.vrix"); }
    // Walks the tree recursively and lists folders as well as files, which matters where a test
    // counts the entries.
    std::vector<fs::path> TmpEntries() const
    {
        std::vector<fs::path> out;
        for (auto const &e : fs::recursive_directory_iterator(m_tmp))
            out.push_back(e.path());
        return out;
    }

    TempDir m_dir;
    std::string m_tmp;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

} // namespace

// Each embedded file puts one packet in stream 1, its table entry, and one in stream 2, its
// contents, both at the same time value. The test follows these times through adding, replacing
// and removing.
TEST_F(Files, EmbeddedFilesGoToTwoStreamsWithTheirRecords)
{
    fs::create_directories(m_dir.file("rec"));
    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    local::GUID::CGUID a, b;
    ASSERT_TRUE(v.AddFileFromBuffer(a, "photo.jpg", Buffer(Bytes{1, 2, 3})));
    ASSERT_TRUE(v.AddFileFromBuffer(b, "sound.wav", Buffer(Bytes{4})));
    EXPECT_TRUE(a);
    EXPECT_NE(a, b);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    // Stream 0 is there besides the two file streams, so the first file already finds three
    // streams.
    EXPECT_EQ(f.GetActiveStreams(), (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(f.GetStreamDurations(1), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(f.GetStreamDurations(2), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(Payload(f, 1, 0), TocRecord("photo.jpg", a, 1, "", 0).bytes());
    EXPECT_EQ(Payload(f, 2, 0), (Bytes{1, 2, 3}));
    EXPECT_EQ(Payload(f, 1, 1), TocRecord("sound.wav", b, 1, "", 0).bytes());

    std::vector<Vrix::CVRIX::FileTOCEntry> list;
    v.ListEmbeddedFiles(list);
    ASSERT_EQ(list.size(), 2u);
    // The list is ordered by GUID and not by the order of adding, so nothing here relies on which
    // of the two files comes first.
    EXPECT_TRUE(list[0].filehandle < list[1].filehandle);
    std::string name;
    ManagedBufferPtrType bytes;
    ASSERT_TRUE(v.GetFileToBuffer(b, name, bytes));
    EXPECT_EQ(name, "sound.wav");
    EXPECT_EQ(Of(bytes), Bytes{4});

    // Replace keeps the GUID; the new packets take the next time.
    ASSERT_TRUE(v.ReplaceFileFromBuffer(a, "photo2.jpg", Buffer(Bytes{9, 9})));
    // a was at time 0 and b at 1. Replacing a drops its packets at 0 and writes new ones at 2,
    // which leaves 1 and 2 in both streams.
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(f.GetStreamPresentationTimes(2), (std::vector<std::uint32_t>{1, 2}));
    ASSERT_TRUE(v.GetFileToBuffer(a, name, bytes));
    EXPECT_EQ(name, "photo2.jpg");
    EXPECT_EQ(Of(bytes), (Bytes{9, 9}));

    // Remove takes both packets; removing an unknown GUID is no error.
    ASSERT_TRUE(v.RemoveFile(b));
    // Times are not renumbered after a removal: the packets of a stay at 2 although nothing is
    // before them any more.
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(f.GetStreamPresentationTimes(2), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(v.RemoveFile(b));
    Vrix::CVRIX::FileTOCEntry entry;
    EXPECT_FALSE(v.GetEmbeddedFileInfo(b, entry));
    ASSERT_TRUE(v.GetEmbeddedFileInfo(a, entry));
    EXPECT_EQ(entry.time, 2u);
    EXPECT_EQ(entry.location, 1u);
}

// The same operations seen through the file on disk: a removal made before closing must still hold
// for an object that opens the recording later.
TEST_F(Files, ReopenedRecordingListsAndReadsItsFiles)
{
    fs::create_directories(m_dir.file("rec"));
    local::GUID::CGUID a, b;
    {
        FVRIX v(Path().c_str(), 1, 30.0, true, false);
        ASSERT_TRUE(v.AddFileFromBuffer(a, "one", Buffer(Bytes{1})));
        ASSERT_TRUE(v.AddFileFromBuffer(b, "two", Buffer(Bytes{2, 2})));
        ASSERT_TRUE(v.RemoveFile(a));
    }
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    std::vector<Vrix::CVRIX::FileTOCEntry> list;
    r.ListEmbeddedFiles(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].filehandle, b);
    std::string name;
    ManagedBufferPtrType bytes;
    ASSERT_TRUE(r.GetFileToBuffer(b, name, bytes));
    EXPECT_EQ(Of(bytes), (Bytes{2, 2}));
    EXPECT_FALSE(r.GetFileToBuffer(a, name, bytes));
}

TEST_F(Files, LinksStoreTheirPathsAsGiven)
{
    fs::create_directories(m_dir.file("rec"));
    // Two folders that differ only in case, with different contents, so that a lookup that ignores
    // case would return the wrong text. This needs a file system that distinguishes case.
    Touch(m_dir.file("rec/pics/p.jpg"), "pics");
    Touch(m_dir.file("other/p.jpg"), "other");
    Touch(m_dir.file("rec/Pics/p.jpg"), "Pics");
    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    // `path` and `destination` go in; `stored` and `type` are what the table entry must hold, and
    // `content` is what reading the link must give.
    struct Case
    {
        std::string path;
        Vrix::CVRIX::tagFileDestination destination;
        std::string stored;
        std::uint8_t type;
        std::string content;
    };
    // Relative paths are taken from the folder of the recording and are cleaned up first, so
    // rec/./pics/../Pics/p.jpg is stored as Pics/p.jpg. A destination outside the enumeration is
    // stored as a URL, and the text of a URL is not checked.
    const std::vector<Case> cases = {
        {m_dir.file("rec/pics/p.jpg"), Vrix::CVRIX::eRelativePath, "pics/p.jpg", 0, "pics"},
        {m_dir.file("other/p.jpg"), Vrix::CVRIX::eRelativePath, "../other/p.jpg", 0, "other"},
        {m_dir.file("rec/./pics/../Pics/p.jpg"), Vrix::CVRIX::eRelativePath, "Pics/p.jpg", 0, "Pics"},
        {m_dir.file("other/p.jpg"), Vrix::CVRIX::eAbsolutePath, m_dir.file("other/p.jpg"), 1, "other"},
        {"http://example.com/p.jpg", Vrix::CVRIX::eURL, "http://example.com/p.jpg", 2, ""},
        {"not even a url", static_cast<Vrix::CVRIX::tagFileDestination>(7), "not even a url", 2, ""},
    };
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    // Each accepted link takes the next time in stream 1, so this counter is both the time of the
    // next entry and the number of entries so far.
    std::uint32_t time = 0;
    for (Case const &c : cases) {
        SCOPED_TRACE(c.path);
        local::GUID::CGUID g;
        ASSERT_TRUE(v.AddFileFromPath(g, "p.jpg", c.path, c.destination));
        EXPECT_EQ(Payload(f, 1, time), TocRecord("p.jpg", g, 0, c.stored, c.type).bytes());
        ++time;
        std::string name, path;
        ManagedBufferPtrType bytes;
        ASSERT_TRUE(v.GetFilePath(g, path));
        // A URL comes back exactly as stored, and no attempt to read its bytes succeeds.
        if (c.type == 2) {
            EXPECT_EQ(path, c.stored);
            EXPECT_FALSE(v.GetFileToBuffer(g, name, bytes));
        } else {
            // Compares the files and not the spelling, since the path built from a relative link
            // may be written differently from the one passed in.
            EXPECT_TRUE(fs::equivalent(path, c.path));
            ASSERT_TRUE(v.GetFileToBuffer(g, name, bytes));
            EXPECT_EQ(std::string(bytes.get(), bytes.get() + bytes.size()), c.content);
        }
    }
    // Links add nothing to the embedded files.
    EXPECT_EQ(f.GetActiveStreams(), (std::vector<std::uint16_t>{0, 1, 2}));
    // The stream for contents exists from the first link on but stays without packets.
    EXPECT_EQ(f.GetNumSamples(2), 0u);

    // Missing files are refused and nothing is written.
    local::GUID::CGUID g;
    // These three destinations need an existing file, unlike a URL. The count below still being 6
    // shows that no entry was written for a refused file.
    for (auto d : {Vrix::CVRIX::eRelativePath, Vrix::CVRIX::eAbsolutePath, Vrix::CVRIX::eEmbedFile})
        EXPECT_FALSE(v.AddFileFromPath(g, "x", m_dir.file("missing.jpg"), d));
    EXPECT_EQ(f.GetNumSamples(1), time);

    // Embedding from a path stores the bytes.
    ASSERT_TRUE(v.AddFileFromPath(g, "p.jpg", m_dir.file("other/p.jpg"), Vrix::CVRIX::eEmbedFile));
    // The contents are stored at the same time value as the table entry, although stream 2 was
    // empty until now.
    EXPECT_EQ(Payload(f, 2, time), (Bytes{'o', 't', 'h', 'e', 'r'}));
}

// The recording lies in rec/pics and the file in rec/Pics. If the two were taken as equal, the
// stored path would be just p.jpg, which does not exist beside the recording.
TEST_F(Files, PathElementsCompareWithCase)
{
    fs::create_directories(m_dir.file("rec/pics"));
    Touch(m_dir.file("rec/Pics/p.jpg"), "x");
    FVRIX v(m_dir.file("rec/pics/a.vrix").c_str(), 1, 30.0, true, false);
    local::GUID::CGUID g;
    ASSERT_TRUE(v.AddFileFromPath(g, "p.jpg", m_dir.file("rec/Pics/p.jpg"), Vrix::CVRIX::eRelativePath));
    Vrix::CVRIX::FileTOCEntry entry;
    ASSERT_TRUE(v.GetEmbeddedFileInfo(g, entry));
    EXPECT_EQ(entry.path, "../Pics/p.jpg");
    EXPECT_EQ(entry.pathtype, Vrix::CVRIX::ePathRelative);
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. Linking to
// one is allowed because the path exists, but reading or embedding its contents must fail at once.
TEST_F(Files, ALinkToAFifoDoesNotHangTheReader)
{
    fs::create_directories(m_dir.file("rec"));
    const std::string fifo = m_dir.file("rec/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    local::GUID::CGUID g;
    ASSERT_TRUE(v.AddFileFromPath(g, "fifo", fifo, Vrix::CVRIX::eAbsolutePath));
    std::string name;
    ManagedBufferPtrType bytes;
    EXPECT_FALSE(v.GetFileToBuffer(g, name, bytes));
    EXPECT_FALSE(v.AddFileFromPath(g, "fifo", fifo, Vrix::CVRIX::eEmbedFile));
}

// Each object extracts into a folder of its own and removes it when it is destroyed, except for
// files marked with LeaveFile. Several objects on one recording must not disturb each other's
// copies.
TEST_F(Files, ExtractionGoesToAPrivateFolderAndWithTheObject)
{
    fs::create_directories(m_dir.file("rec"));
    local::GUID::CGUID a, b;
    {
        FVRIX v(Path().c_str(), 1, 30.0, true, false);
        ASSERT_TRUE(v.AddFileFromBuffer(a, "photo.jpg", Buffer(Bytes{1, 2, 3})));
        ASSERT_TRUE(v.AddFileFromBuffer(b, "kept.txt", Buffer(Bytes{7})));
    }
    std::string left;
    {
        Vrix::CVRIX one(Path().c_str(), false, false, nullptr);
        Vrix::CVRIX two(Path().c_str(), false, false, nullptr);
        std::string p1, p2, again;
        ASSERT_TRUE(one.GetFilePath(a, p1));
        // Asking the same object twice gives the same path, while the second object below gets a
        // different one.
        ASSERT_TRUE(one.GetFilePath(a, again));
        EXPECT_EQ(p1, again);
        ASSERT_TRUE(two.GetFilePath(a, p2));
        EXPECT_NE(p1, p2);
        EXPECT_EQ(Of(Buffer(ReadAll(p1))), (Bytes{1, 2, 3}));
        EXPECT_EQ(ReadAll(p2), (Bytes{1, 2, 3}));

        // <TMPDIR>/qelta-<pid>-XXXXXX/<guid>/photo.jpg, owner-only all the way.
        const fs::path file(p1);
        EXPECT_EQ(file.filename(), "photo.jpg");
        EXPECT_EQ(file.parent_path().filename(), a.string());
        const fs::path root = file.parent_path().parent_path();
        EXPECT_EQ(root.parent_path(), fs::path(m_tmp));
        // rfind with position 0 can match only at the start, so a result of 0 means that the name
        // begins with this prefix. The random part after it is not checked.
        EXPECT_EQ(root.filename().string().rfind("qelta-" + std::to_string(::getpid()) + "-", 0), 0u);
        struct stat st;
        // lstat does not follow links, so if one of these were a symbolic link, its own mode would
        // be tested and not that of its target.
        ASSERT_EQ(::lstat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(p1.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The first object going does not take the second one's copy.
        {
            Vrix::CVRIX three(Path().c_str(), false, false, nullptr);
            std::string p3;
            ASSERT_TRUE(three.GetFilePath(a, p3));
            // Marked before the file is extracted; the mark alone does not create a copy.
            ASSERT_TRUE(three.LeaveFile(b));
            ASSERT_TRUE(three.GetFilePath(b, left));
        }
        // By now `three` is destroyed. The copy held by `one` is untouched, and the file marked as
        // left has outlived its object.
        EXPECT_TRUE(fs::exists(p1));
        EXPECT_TRUE(fs::exists(left));
    }
    // Only the left file (and its folders) remain.
    std::vector<fs::path> remaining = TmpEntries();
    // The three entries are the root folder of `three`, the GUID folder of b, and kept.txt. The
    // extracted photos and the folders of the other two objects are gone.
    EXPECT_EQ(remaining.size(), 3u);
    EXPECT_TRUE(fs::exists(left));
    EXPECT_EQ(ReadAll(left), Bytes{7});
}

// The base name comes from the recording, so it must not decide where an extracted file lands.
// Only its last element is used, below the GUID folder.
TEST_F(Files, ExtractionNeverFollowsPlantedLinksOrLeavesItsFolder)
{
    fs::create_directories(m_dir.file("rec"));
    // What an older build would have reused: <TMPDIR>/<pid>, here a link elsewhere.
    const std::string elsewhere = m_dir.file("elsewhere");
    fs::create_directories(elsewhere);
    // The link has a predictable name, the bare process id. Had an extraction used that name as
    // its folder, its files would appear in `elsewhere`.
    fs::create_directory_symlink(elsewhere, m_tmp + "/" + std::to_string(::getpid()));

    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    struct Case
    {
        std::string base;
        bool ok;
        std::string file;
    };
    // Leading directories are dropped, so ../../x becomes x. Names whose last element is empty,
    // "." or ".." are refused, and so is one with a NUL inside. That last name is built with its
    // length, as a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"../../x", true, "x"}, {"a/b/c.txt", true, "c.txt"}, {"", false, ""},
        {".", false, ""},       {"..", false, ""},           {"dir/", false, ""},
        {std::string("n\0ul", 4), false, ""},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.base);
        local::GUID::CGUID g;
        // Storing accepts any of these names; the check comes with the extraction.
        ASSERT_TRUE(v.AddFileFromBuffer(g, c.base, Buffer(Bytes{1})));
        std::string path;
        EXPECT_EQ(v.GetFilePath(g, path), c.ok);
        if (c.ok) {
            EXPECT_EQ(fs::path(path).filename(), c.file);
            EXPECT_EQ(fs::path(path).parent_path().filename(), g.string());
            // Three levels up from the file is the temporary folder itself, so no directory from
            // the base name got in between.
            EXPECT_EQ(fs::path(path).parent_path().parent_path().parent_path(), fs::path(m_tmp));
        }
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// LeaveFile protects a copy from the end of the object but not from RemoveFile, which deletes the
// extracted file along with the packets.
TEST_F(Files, RemovingAFileTakesItsExtractedCopyEvenWhenLeft)
{
    fs::create_directories(m_dir.file("rec"));
    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    local::GUID::CGUID g;
    ASSERT_TRUE(v.AddFileFromBuffer(g, "f.bin", Buffer(Bytes{1})));
    std::string path;
    ASSERT_TRUE(v.LeaveFile(g));
    ASSERT_TRUE(v.GetFilePath(g, path));
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(v.RemoveFile(g));
    EXPECT_FALSE(fs::exists(path));
    std::string name;
    ManagedBufferPtrType bytes;
    EXPECT_FALSE(v.GetFileToBuffer(g, name, bytes));
}

// The recording is written packet by packet instead of through the class, to get table entries
// that the class would not write itself.
TEST_F(Files, UnknownTocVersionsAreSkipped)
{
    fs::create_directories(m_dir.file("rec"));
    const local::GUID::CGUID a = local::GUID::CGUID::generate(), b = local::GUID::CGUID::generate();
    {
        Writer w(Path());
        w.stream(0, MetaHeader("File metadata"));
        w.packet(0, 0, Klv().str("version", "2").i32("nCameraID", 1).f32("framerate", 30.0f));
        // The headers state the purpose of each stream: the table of contents is stream 1 and the
        // file contents are stream 2.
        w.stream(1, Klv().str("stream type", "filedata").str("filedata type", "file_toc"));
        w.stream(2, Klv().str("stream type", "filedata").str("filedata type", "embedded_files"));
        // The last argument of TocRecord makes this entry version 1. It is complete otherwise, so
        // the version alone is the reason to skip it.
        w.packet(1, 0, TocRecord("old", a, 1, "", 0, 1), 0, 1);
        w.packet(2, 0, Bytes{1}, 0, 1);
        w.packet(1, 1, TocRecord("new", b, 1, "", 0), 0, 1);
        w.packet(2, 1, Bytes{2}, 0, 1);
        w.packet(1, 2, Klv().raw("version", 2, Bytes{0}), 0, 1); // lacks its keys
        w.file().CommitChanges();
    }
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    std::vector<Vrix::CVRIX::FileTOCEntry> list;
    r.ListEmbeddedFiles(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].filehandle, b);
    EXPECT_EQ(list[0].basename, "new");
    // This is the time of the packet in the stream, not the position in the list, which is 0 after
    // the skipped entry.
    EXPECT_EQ(list[0].time, 1u);
}

// Some well-known GUIDs yield an image even though the recording holds no file for them. The bytes
// are checked first by hand and then with an external program.
TEST_F(Files, BuiltInIconsAreBitmapFiles)
{
    fs::create_directories(m_dir.file("rec"));
    FVRIX v(Path().c_str(), 1, 30.0, true, false);
    struct Case
    {
        local::GUID::CGUID guid;
        std::string name;
        std::string size;
    };
    const std::vector<Case> cases = {
        {local::GUID::MARK1_IMAGE_GUID, "Mark1Icon.bmp", "32x31"},
        {local::GUID::TEXT_IMAGE_GUID, "TextIcon.bmp", "32x32"},
        {local::GUID::AUDIO_IMAGE_GUID, "AudioIcon.bmp", "32x31"},
        {local::GUID::BALLOON_IMAGE_GUID, "Balloon.bmp", "256x256"},
        {local::GUID::HOTSPOT_IMAGE_GUID, "HotspotIcon.bmp", "32x32"},
        {local::GUID::IMAGE_NOT_FOUND_GUID, "ImageNotFound.bmp", "32x32"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name;
        ManagedBufferPtrType bytes, again;
        ASSERT_TRUE(v.GetFileToBuffer(c.guid, name, bytes));
        EXPECT_EQ(name, c.name);
        // A bitmap file starts with a 14-byte file header and a 40-byte info header. The size must
        // be known before the fixed offsets below are read.
        ASSERT_GE(bytes.size(), 54u);
        EXPECT_EQ(bytes.get()[0], 'B');
        EXPECT_EQ(bytes.get()[1], 'M');
        EXPECT_EQ(bytes.get()[28], 32); // bits per pixel
        ASSERT_TRUE(v.GetFileToBuffer(c.guid, name, again));
        // Compares the pointers, not the contents: the second call must hand out the same memory
        // instead of building the image again.
        EXPECT_EQ(again.get(), bytes.get()); // from the cache
        // What an independent reader makes of it.
        const std::string file = m_dir.file(c.name);
        WriteAll(file, Bytes(bytes.get(), bytes.get() + bytes.size()));
        // Prints format, size and bit depth per channel. Error output is merged in, so that a
        // failure of the program appears in the mismatch message.
        const std::string command = "identify -format '%m %wx%h %z' '" + file + "' 2>&1";
        FILE *pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char out[256] = {0};
        const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
        ::pclose(pipe);
        // The depth is 8 because the 32 bits per pixel are split over four channels.
        EXPECT_EQ(std::string(out, n), "BMP3 " + c.size + " 8");
    }
    std::string name;
    ManagedBufferPtrType bytes;
    // Well-known GUIDs without a built-in image, and an empty GUID, must fail like any unknown
    // file.
    for (local::GUID::CGUID const &none : {local::GUID::MARK2_IMAGE_GUID, local::GUID::MARK9_IMAGE_GUID,
                                           local::GUID::CONTROL_POINT_TOP_GUID, local::GUID::CGUID()})
        EXPECT_FALSE(v.GetFileToBuffer(none, name, bytes));

    // A stored file under a well-known GUID comes first; a URL there is not replaced by the icon.
    ASSERT_TRUE(v.ReplaceFileFromBuffer(local::GUID::MARK1_IMAGE_GUID, "own.bmp", Buffer(Bytes{1})));
    ASSERT_TRUE(v.GetFileToBuffer(local::GUID::MARK1_IMAGE_GUID, name, bytes));
    EXPECT_EQ(name, "own.bmp");
    ASSERT_TRUE(v.ReplaceFileFromPath(local::GUID::TEXT_IMAGE_GUID, "t", "http://x/t.bmp", Vrix::CVRIX::eURL));
    EXPECT_FALSE(v.GetFileToBuffer(local::GUID::TEXT_IMAGE_GUID, name, bytes));
    std::vector<Vrix::CVRIX::FileTOCEntry> list;
    v.ListEmbeddedFiles(list);
    // Only the two entries stored above are listed; images that are built in do not appear,
    // although they were read through the same object.
    EXPECT_EQ(list.size(), 2u);
}
