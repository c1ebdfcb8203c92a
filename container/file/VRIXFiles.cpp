// Files a recording carries by GUID: embedded bytes or links, their table of contents, and
// extraction to a folder private to the object.
#include "container/file/VRIX.h"

#include "container/file/VRIXImple.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Vrix {

using vrix_detail::Format;

namespace {

// The text is passed as an argument to "%s" and not as the format itself, because it is already
// formatted and may hold file names or paths with percent signs, which would otherwise be read as
// conversions.
void Log(std::string const &text) { LogDebug(nullptr, "CVRIX", "%s", text.c_str()); }

std::string ReadString(MetadataMap const &map, char const *key)
{
    // Starts out empty, so an extraction that leaves it alone yields an empty string.
    std::string value;
    map.FindEntry(key).ExtractValue(value);
    return value;
}

unsigned char ReadByte(MetadataMap const &map, char const *key)
{
    unsigned char value = 0;
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// The last path element of a stored base name; empty when it cannot name a file of its own.
std::string SafeBaseName(std::string const &name)
{
    // A NUL inside the name would end it early once c_str() is handed to openat, so the file would
    // get a different name than the one checked here.
    if (name.find('\0') != std::string::npos)
        return std::string();
    // Only what follows the last slash is kept: "a/b/report.txt" gives "report.txt", and "a/b/"
    // gives an empty string, which GetFilePath refuses.
    const std::size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    // These two name the folder itself and its parent, so no file can be created under them.
    if (last == "." || last == "..")
        return std::string();
    return last;
}

// Owns one descriptor and closes it when the scope ends, which lets ReadRegularFile and
// GetFilePath return early without leaking it. Copying is deleted because two owners would close
// the same number twice, and by then it might belong to another file.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const &) = delete;
    Fd &operator=(Fd const &) = delete;
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it. The member becomes -1, so the destructor does
    // nothing afterwards; GetFilePath needs this to call close itself and look at its result.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Tells GetFileToBuffer which message to log. eOpenFailed also covers a failed fstat and a path
// that is not a regular file; eTooLarge also covers a buffer that could not be allocated. An error
// number is set for eOpenFailed and eShortRead, but not for eTooLarge.
enum ReadFailure { eReadOk, eOpenFailed, eTooLarge, eShortRead };

// Reads a whole regular file. Opened without blocking and checked before reading, so that a
// link to a FIFO or a device cannot stall or feed the reader.
ReadFailure ReadRegularFile(std::string const &path, ManagedBufferPtrType &bytes, int &error, std::uint64_t &size)
{
    size = 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno;
        return eOpenFailed;
    }
    // The checks use the descriptor that is already open, not the path, so they concern the same
    // file that is read below even if the path is pointed elsewhere in between.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        error = errno;
        return eOpenFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded here and left no errno to report, so a code is chosen by hand.
        error = EINVAL;
        return eOpenFailed;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    // The buffer size is 32 bits wide. A file of 0x100000000 bytes would be cast to 0 below, so
    // 4294967295 bytes is the largest size let through. The size stays set for the caller's log
    // message.
    if (st.st_size < 0 || size >= 0x100000000ull)
        return eTooLarge;
    ManagedBufferPtrType buffer;
    try {
        buffer = ManagedBufferPtrType::ForFileBytes(static_cast<std::uint32_t>(size));
    } catch (std::bad_alloc const &) {
        return eTooLarge;
    }
    std::uint64_t done = 0;
    // read may deliver less than asked, so it is repeated from where it stopped: for 10 bytes, a
    // first read of 6 leaves done at 6 and the next asks for 4. An empty file skips the loop and
    // succeeds with an empty buffer. Bytes added to the file after fstat are not read.
    while (done < size) {
        const ssize_t n = ::read(fd.get(), buffer.get() + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 means the file ended before the size fstat gave, for example because
            // it was cut short meanwhile. That does not set errno, so EIO stands in for it.
            error = n < 0 ? errno : EIO;
            return eShortRead;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // The caller's buffer is assigned only once all bytes are in, so a failure leaves it as it
    // was.
    bytes = buffer;
    return eReadOk;
}

} // namespace

// ---- the table of contents at open ------------------------------------------------------------

void CVRIX::ProcessEmbeddedFileStream(unsigned short id)
{
    if (!IsValid())
        return;
    m_pImple->m_embeddedFilesStream = id;
    // Cached bytes may have been read through the stream set before, so they are dropped when the
    // stream changes.
    m_pImple->m_fileCache.clear();
}

// Rebuilds the table in memory by walking the stream from time 0 until no packet is left, one
// record per packet. The packet's time is kept in the entry because it is also the key of the
// file's bytes in the embedded stream. Nothing is returned: an error is logged, and the entries
// read up to then remain.
void CVRIX::ProcessFileTOC(unsigned short id)
{
    if (!IsValid())
        return;
    CVRIXImple &d = *m_pImple;
    d.m_fileTOCStream = id;
    CVRIXFile &file = *d.m_file;
    try {
        file.SeekStreamToPresentationTime(id, 0);
        while (VrixPacketPtr packet = file.GetNextPacketForStream(id)) {
            // The inner try limits a metadata error to its own record, so the walk goes on with
            // the next packet. Other errors leave the loop and end in the handlers below.
            try {
                const MetadataMap record(packet->GetPayload());
                const unsigned char version = ReadByte(record, "version");
                // PackFileTOCEntry writes version 0, the one layout understood here.
                if (version != 0) {
                    Log(Format("CVRIX::ProcessFileTOC(): Unrecogonized file TOC version %hu.  Skipping this entry.\n",
                               static_cast<unsigned short>(version)));
                    continue;
                }
                local::GUID::CGUID guid(ReadString(record, "filehandle"));
                const std::string basename = ReadString(record, "basename");
                const unsigned char location = ReadByte(record, "location");
                boost::shared_ptr<FileTOCEntry> entry;
                // Location 0 is a link and has a path and a path type. For other values those two
                // fields are not read.
                if (location == 0) {
                    const std::string path = ReadString(record, "path");
                    const unsigned char type = ReadByte(record, "pathtype");
                    entry.reset(new FileTOCEntry(guid, basename, path, static_cast<tagFilePathType>(type),
                                                 packet->GetPresentationTime()));
                } else {
                    entry.reset(new FileTOCEntry(guid, basename, packet->GetPresentationTime()));
                    // Keeps the stored value even if it is neither 0 nor 1. Such an entry is still
                    // listed, and GetFilePath refuses it later by this value.
                    entry->location = location;
                }
                // A later record with the same GUID takes the place of an earlier one.
                d.m_fileTOC[guid] = entry;
            } catch (VrixError const &e) {
                if (e.m_code != VrixError::eMetadata)
                    throw;
            }
        }
    } catch (VrixError const &e) {
        Log(Format("%s\n", Format("CVRIX::ProcessFileTOC(): Error while reading the file TOC: (%lu) %s",
                                  static_cast<unsigned long>(e.m_code), e.m_message.c_str())
                               .c_str()));
    } catch (...) {
        Log("CVRIX::ProcessFileTOC(): Caught unknown exception\n");
    }
}

// Writes the same keys that ProcessFileTOC reads, so the two must change together. Path and path
// type are written for embedded files too, though the reader looks at them only when the location
// is 0.
bool CVRIX::PackFileTOCEntry(boost::shared_ptr<FileTOCEntry> const &entry, ManagedBufferPtrType &record)
{
    MetadataMap map;
    map["basename"] = KLVValue(entry->basename);
    map["filehandle"] = KLVValue(entry->filehandle.string());
    // The reader fetches location, path type and version as single bytes, so they are stored with
    // that type.
    map["location"] = KLVValue(static_cast<unsigned char>(entry->location));
    map["path"] = KLVValue(entry->path);
    map["pathtype"] = KLVValue(static_cast<unsigned char>(entry->pathtype));
    map["version"] = KLVValue(static_cast<unsigned char>(0));
    record = map.PackIntoBuffer();
    return true;
}

// ---- adding, replacing, removing --------------------------------------------------------------

bool CVRIX::AddFileFromBuffer(local::GUID::CGUID &guid, std::string const &basename,
                              ManagedBufferPtrType const &bytes)
{
    Lock lock(*this);
    // The GUID is purely an output: whatever the caller passed is overwritten with a new one, even
    // if the add then fails. To keep a known GUID, callers use the Replace methods.
    local::GUID::GUID_clear(guid.ptr());
    local::GUID::GUID_generate(guid.ptr());
    return AddFileFromBufferInternal(guid, basename, bytes);
}

// Takes no lock itself; AddFileFromBuffer and the Replace methods hold it while calling.
// AddFileFromPathInternal also ends up here when the file is to be embedded.
bool CVRIX::AddFileFromBufferInternal(local::GUID::CGUID const &guid, std::string const &basename,
                                      ManagedBufferPtrType const &bytes)
{
    // Both stream numbers used below must exist first, so this comes before any packet is written.
    if (!CreateFileStreams()) {
        Log("CVRIX::AddFileFromBufferInternal(): ERROR: Failed adding streams for holding files.  Aborting file "
            "add.\n");
        return false;
    }
    CVRIXImple &d = *m_pImple;
    try {
        const std::uint32_t last = d.m_file->GetStreamLastPacketTime(d.m_fileTOCStream);
        // The next free time in the table's stream: 0 if it has no packet yet, otherwise one past
        // the last, so 41 gives 42.
        const std::uint32_t time = last == kNoTime ? 0 : last + 1;
        boost::shared_ptr<FileTOCEntry> entry(new FileTOCEntry(guid, basename, time));
        ManagedBufferPtrType record;
        if (!PackFileTOCEntry(entry, record)) {
            Log("CVRIX::AddFileFromBufferInternal(): ERROR: Cannot get FileTOC entry into buffer for writing to "
                "Vrix.\n");
            return false;
        }
        d.m_file->AppendPacket(d.m_fileTOCStream, time, 1, 0, record.get(), record.size());
        // Written with the same time as the table record. That shared time is the only connection
        // between a record and its bytes, and both GetFileToBuffer and RemoveFile rely on it.
        d.m_file->AppendPacket(d.m_embeddedFilesStream, time, 1, 0, bytes.get(), bytes.size());
        // Entered after both appends, so an exception from either leaves the table in memory
        // unchanged.
        d.m_fileTOC[guid] = entry;
        // A built-in icon read earlier under this GUID must not hide the stored file.
        d.m_fileCache.erase(guid);
        return true;
    } catch (VrixError const &e) {
        Log(Format("CVRIX::AddFileFromBufferInternal(): ERROR: Cannot embed file to Vrix: (%lu) %s\n",
                   static_cast<unsigned long>(e.m_code), e.m_message.c_str()));
    } catch (...) {
        Log("CVRIX::AddFileFromBufferInternal(): ERROR: Unknown error thrown while adding file to Vrix\n");
    }
    return false;
}

bool CVRIX::AddFileFromPath(local::GUID::CGUID &guid, std::string const &basename, std::string const &path,
                            tagFileDestination destination)
{
    Lock lock(*this);
    local::GUID::GUID_clear(guid.ptr());
    local::GUID::GUID_generate(guid.ptr());
    return AddFileFromPathInternal(guid, basename, path, destination);
}

// Either embeds the file or records a link to it. Embedding reads the bytes and passes them to
// AddFileFromBufferInternal; in the other cases only a table record is written and the file's
// content stays outside the container. Like that method, it expects the caller to hold the lock.
bool CVRIX::AddFileFromPathInternal(local::GUID::CGUID const &guid, std::string const &basename,
                                    std::string const &path, tagFileDestination destination)
{
    namespace fs = std::filesystem;
    CVRIXImple &d = *m_pImple;
    try {
        if (destination == eEmbedFile) {
            ManagedBufferPtrType bytes;
            if (!ReadFileToBuffer(fs::absolute(path).string(), bytes)) {
                Log(Format("CVRIX::AddFileFromPath(): ERROR: Unable to read data from file '%s' into buffer\n",
                           basename.c_str()));
                return false;
            }
            return AddFileFromBufferInternal(guid, basename, bytes);
        }
        if (!CreateFileStreams()) {
            Log("CVRIX::AddFileFromPathInternal(): ERROR: Failed adding streams for holding files.  Aborting file "
                "add.\n");
            return false;
        }
        // A link to a local file is made only if the file can be found now. A destination that
        // ends up as a URL is not checked.
        if (destination == eRelativePath || destination == eAbsolutePath) {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0) {
                Log(Format("CVRIX::AddFileFromPathInternal(): ERROR: file '%s' does not appear to exists.  File not "
                           "added to the Vrix.\n",
                           path.c_str()));
                return false;
            }
        }
        const std::uint32_t last = d.m_file->GetStreamLastPacketTime(d.m_fileTOCStream);
        const std::uint32_t time = last == kNoTime ? 0 : last + 1;
        std::string stored;
        tagFilePathType type;
        if (destination == eAbsolutePath) {
            // Normalising works on the text alone: "/a/./b/../c" becomes "/a/c" without a look at
            // the disk, so symbolic links are not resolved.
            stored = fs::absolute(path).lexically_normal().string();
            type = ePathAbsolute;
        } else if (destination != eRelativePath) {
            stored = path;
            type = ePathURL;
        } else {
            // Relative links count from the folder of the container, not from the current
            // directory, so that container and files can be moved together. getCanonicalPath joins
            // them again from the same folder.
            const fs::path base = fs::path(d.m_file->GetFilename()).parent_path();
            const fs::path target = fs::absolute(path).lexically_normal();
            if (base.root_name() != target.root_name()) {
                Log(Format("CVRIX::AddFileFromPathInternal(): ERROR: File '%s' and Vrix '%s' are on different root "
                           "drives.  There is no possible relative path between the two.\n",
                           target.string().c_str(), d.m_file->GetFilename().c_str()));
                return false;
            }
            auto b = base.begin(), t = target.begin();
            // Steps over the leading elements both paths share. For the folder /rec/day1 and the
            // file /rec/pics/x.png these are "/" and "rec", leaving "day1" on one side and
            // "pics/x.png" on the other.
            while (b != base.end() && t != target.end() && *b == *t) {
                ++b;
                ++t;
            }
            fs::path relative;
            // Root separators and empty elements are passed over. Appending "/" with operator/=
            // would throw away what was built so far, and an empty element from a trailing slash
            // would add a ".." too many.
            auto element = [](fs::path const &e) { return !e.empty() && e != "/" && e != "\\"; };
            // One step up for each container folder that is not shared, then down along the rest
            // of the target. The example above gives "../pics/x.png".
            for (; b != base.end(); ++b)
                if (element(*b))
                    relative /= "..";
            for (; t != target.end(); ++t)
                if (element(*t))
                    relative /= *t;
            // The generic form uses forward slashes, so the stored text does not depend on the
            // platform's separator.
            stored = relative.generic_string();
            type = ePathRelative;
        }
        boost::shared_ptr<FileTOCEntry> entry(new FileTOCEntry(guid, basename, stored, type, time));
        ManagedBufferPtrType record;
        if (!PackFileTOCEntry(entry, record)) {
            Log("CVRIX::AddFileFromPathInternal(): ERROR: Cannot get FileTOC entry into buffer for writing to "
                "Vrix.\n");
            return false;
        }
        // A link gets a table record only. No packet goes into the embedded stream, and RemoveFile
        // skips that stream for location 0.
        d.m_file->AppendPacket(d.m_fileTOCStream, time, 1, 0, record.get(), record.size());
        d.m_fileTOC[guid] = entry;
        // A built-in icon read earlier under this GUID must not hide the stored file.
        d.m_fileCache.erase(guid);
        return true;
    } catch (VrixError const &e) {
        Log(Format("CVRIX::AddFileFromPathInternal(): ERROR: Cannot embed file to Vrix: (%lu) %s\n",
                   static_cast<unsigned long>(e.m_code), e.m_message.c_str()));
    } catch (fs::filesystem_error const &e) {
        Log(Format("CVRIX::AddFileFromPathInternal(): ERROR: boost filesystem error: '%s'\n", e.what()));
    } catch (...) {
        Log("CVRIX::AddFileFromPathInternal(): ERROR: Unknown error thrown while adding file to Vrix\n");
    }
    return false;
}

// Keeps the GUID, so references to the file go on working. The old file must go first: in the
// other order RemoveFile would delete the entry just added. For a GUID not in the table RemoveFile
// only warns, and the call amounts to a plain add. The lock is taken again inside RemoveFile, so
// it has to allow nesting on one thread.
bool CVRIX::ReplaceFileFromBuffer(local::GUID::CGUID const &guid, std::string const &basename,
                                  ManagedBufferPtrType const &bytes)
{
    Lock lock(*this);
    RemoveFile(guid);
    return AddFileFromBufferInternal(guid, basename, bytes);
}

// Same order and same GUID as above. The destination is free to differ from the old one, so an
// embedded file can become a link and the reverse.
bool CVRIX::ReplaceFileFromPath(local::GUID::CGUID const &guid, std::string const &basename, std::string const &path,
                                tagFileDestination destination)
{
    Lock lock(*this);
    RemoveFile(guid);
    return AddFileFromPathInternal(guid, basename, path, destination);
}

// Undoes all traces of a file: cached bytes, extracted copy, embedded packet, table packet and the
// entry in memory. A failed step does not stop the later ones; a failed packet deletion makes the
// result false, while a temporary file that cannot be deleted is only logged.
bool CVRIX::RemoveFile(local::GUID::CGUID const &guid)
{
    Lock lock(*this);
    CVRIXImple &d = *m_pImple;
    auto found = d.m_fileTOC.find(guid);
    if (found == d.m_fileTOC.end()) {
        Log(Format("CVRIX::RemoveFile(): WARNING: No file GUID=%s in Vrix\n", guid.string().c_str()));
        // Having nothing to remove counts as success.
        return true;
    }
    const boost::shared_ptr<FileTOCEntry> entry = found->second;
    // Otherwise GetFileToBuffer, which looks in the cache first, would go on returning the old
    // bytes.
    d.m_fileCache.erase(guid);
    auto temp = d.m_tempFiles.find(guid);
    if (temp != d.m_tempFiles.end()) {
        // The stored path is the root, a slash, the GUID folder and the name. Cutting the root's
        // length plus one leaves "GUID/name", which unlinkat resolves from the open root
        // descriptor. The copy is deleted here even if LeaveFile marked it.
        const std::string relative = temp->second.first.substr(d.m_tempRoot.size() + 1);
        if (d.m_tempRootFd >= 0 && ::unlinkat(d.m_tempRootFd, relative.c_str(), 0) != 0) {
            // Saved at once, since the formatting calls that follow may change errno.
            const int error = errno;
            Log(Format("CVRIX::~CVRIX(): WARNING unable to delete temporary file=%s: (%d) %s\n",
                       temp->second.first.c_str(), error, std::strerror(error)));
        }
        // With this entry gone, the next GetFilePath extracts the new content. The GUID folder
        // stays, and remains listed for RemoveTemporaryFiles.
        d.m_tempFiles.erase(temp);
    }
    bool result = true;
    // Only location 1 has a packet in the embedded stream.
    if (entry->location == 1 && d.m_embeddedFilesStream != kNoStream && IsValid()) {
        try {
            d.m_file->DeleteSample(d.m_embeddedFilesStream, entry->time);
        } catch (VrixError const &e) {
            Log(Format("CVRIX::RemoveFile(): ERROR: Error deleting embedded file in Vrix guid=%s.  File not "
                       "replaced.  (%lu) %s\n",
                       guid.string().c_str(), static_cast<unsigned long>(e.m_code), e.m_message.c_str()));
            result = false;
        } catch (...) {
            Log(Format("CVRIX::RemoveFile(): ERROR: Unknown error thrown while replacing file guid=%s in Vrix\n",
                       guid.string().c_str()));
            result = false;
        }
    }
    // Tried even if deleting the bytes failed.
    if (d.m_fileTOCStream != kNoStream && IsValid()) {
        try {
            d.m_file->DeleteSample(d.m_fileTOCStream, entry->time);
        } catch (VrixError const &e) {
            Log(Format("CVRIX::RemoveFile(): ERROR: Error deleting FileTOC entry from Vrix for file guid=%s.  File "
                       "not replaced.  (%lu) %s\n",
                       guid.string().c_str(), static_cast<unsigned long>(e.m_code), e.m_message.c_str()));
            result = false;
        } catch (...) {
            Log(Format("CVRIX::RemoveFile(): ERROR: Unknown error thrown while replacing file guid=%s in Vrix\n",
                       guid.string().c_str()));
            result = false;
        }
    }
    // Done whatever the result, so after a false return the GUID is still gone from the table in
    // memory.
    d.m_fileTOC.erase(guid);
    return result;
}

// ---- listing and reading ----------------------------------------------------------------------

bool CVRIX::GetEmbeddedFileInfo(local::GUID::CGUID const &guid, FileTOCEntry &entry)
{
    Lock lock(*this);
    auto found = m_pImple->m_fileTOC.find(guid);
    if (found == m_pImple->m_fileTOC.end())
        return false;
    // The caller gets a copy, which stays valid after the file is removed. If the GUID is unknown,
    // the output is left untouched.
    entry = *found->second;
    return true;
}

void CVRIX::ListEmbeddedFiles(std::vector<FileTOCEntry> &entries)
{
    Lock lock(*this);
    entries.clear();
    // Links are listed as well as embedded files; the caller can tell them apart by location.
    for (auto const &e : m_pImple->m_fileTOC)
        entries.push_back(*e.second);
}

// Turns a stored path into one that can be opened; a URL passes through as it is. The filesystem
// calls may throw, so GetFileToBuffer and GetFilePath wrap this in a try.
std::string CVRIX::getCanonicalPath(std::string const &path, tagFilePathType type)
{
    namespace fs = std::filesystem;
    switch (type) {
    case ePathAbsolute: return fs::absolute(path).lexically_normal().string();
    case ePathRelative: {
        // Without an open container file, the remembered file name serves as the base.
        const std::string container = m_pImple->m_file ? m_pImple->m_file->GetFilename() : m_pImple->m_fileName;
        // Reverses what AddFileFromPathInternal stored: for a container in /rec/day1,
        // "../pics/x.png" becomes /rec/pics/x.png.
        return (fs::absolute(container).parent_path() / path).lexically_normal().string();
    }
    case ePathURL: return path;
    }
    // Reached when the path type is none of the three. ProcessFileTOC casts the stored byte
    // without checking it, so other numbers can arrive here.
    Log(Format("CVRIX::getCanonicalPath(): Unrecogonized kind of path (%lu) for path '%s'\n",
               static_cast<unsigned long>(type), path.c_str()));
    return path;
}

bool CVRIX::ReadFileToBuffer(std::string const &path, ManagedBufferPtrType &bytes)
{
    int error = 0;
    std::uint64_t size = 0;
    // Error number and size are dropped; callers learn only whether it worked, and on failure the
    // buffer keeps its earlier value.
    return ReadRegularFile(path, bytes, error, size) == eReadOk;
}

// Looks in three places in order: the cache, the file named by the table, and the built-in icons.
// A link or an embedded file that cannot be read also falls through to the icons, so a well-known
// picture GUID still gets its picture.
bool CVRIX::GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &bytes)
{
    Lock lock(*this);
    CVRIXImple &d = *m_pImple;
    auto cached = d.m_fileCache.find(guid);
    // A hit returns without touching disk or container, so a change to a linked file is not seen
    // while its bytes are cached.
    if (cached != d.m_fileCache.end()) {
        name = cached->second.first;
        bytes = cached->second.second;
        return true;
    }
    auto found = d.m_fileTOC.find(guid);
    if (found != d.m_fileTOC.end()) {
        FileTOCEntry const &entry = *found->second;
        const std::string text = guid.string();
        if (entry.location == 0) {
            // URLs are not fetched. This is the one failure that returns at once and does not try
            // the built-in icons.
            if (entry.pathtype == ePathURL) {
                Log(Format("CVRIX::GetFileToBuffer(): Error occurred attempting to read URL '%s' into memory buffer "
                           "GUID=%s from Vrix\n",
                           entry.path.c_str(), text.c_str()));
                return false;
            }
            std::string path;
            try {
                path = getCanonicalPath(entry.path, entry.pathtype);
            } catch (std::exception const &) {
                // An empty path marks one that could not be worked out; the switch below then
                // treats it as a failed open without trying to read.
                path.clear();
            }
            ManagedBufferPtrType read;
            int error = 0;
            std::uint64_t size = 0;
            switch (path.empty() ? eOpenFailed : ReadRegularFile(path, read, error, size)) {
            case eReadOk:
                // Cached under the stored base name, so later calls give the same name as this
                // one.
                d.m_fileCache[guid] = std::make_pair(entry.basename, read);
                name = entry.basename;
                bytes = read;
                return true;
            case eOpenFailed:
                Log(Format("CVRIX::GetFileToBuffer(): Error occurred opening external file GUID=%s: (%lu), %s\n",
                           text.c_str(), static_cast<unsigned long>(error), std::strerror(error)));
                break;
            case eTooLarge:
                Log(Format("CVRIX::GetFileToBuffer(): Error or file too large occurred opening external file "
                           "GUID=%s: (%" PRIu64 ")\n",
                           text.c_str(), size));
                break;
            case eShortRead:
                Log(Format("CVRIX::GetFileToBuffer(): Error reading external file GUID=%s (path=%s): (%d) %s\n",
                           text.c_str(), path.c_str(), error, std::strerror(error)));
                break;
            }
        } else if (entry.location == 1 && d.m_embeddedFilesStream != kNoStream && IsValid()) {
            try {
                // Fetched by the time shared with the table record. If no packet is there, control
                // drops to the icon lookup, as it does after a VrixError.
                VrixPacketPtr packet = d.m_file->GetPacketForStream(d.m_embeddedFilesStream, entry.time);
                if (packet) {
                    d.m_fileCache[guid] = std::make_pair(entry.basename, packet->GetPayload());
                    name = entry.basename;
                    bytes = packet->GetPayload();
                    return true;
                }
            } catch (VrixError const &e) {
                Log(Format("CVRIX::GetFileToBuffer(): Error occurred attempting to read embedded file GUID=%s from "
                           "Vrix: %s\n",
                           text.c_str(), e.m_message.c_str()));
            }
        }
    }
    return GetBuiltinIconFile(guid, name, bytes);
}

// ---- extraction -------------------------------------------------------------------------------

namespace {

// A fresh folder of our own, never one that others made or could have replaced.
int MakePrivateRoot(std::string &root)
{
    // An unset and an empty TMPDIR are treated alike; the system's default folder is used then.
    char const *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : P_tmpdir;
    if (base.empty())
        base = "/tmp";
    // For process 4321 this gives "/tmp/qelta-4321-XXXXXX". mkdtemp replaces the six X in place,
    // so it needs a writable copy ending in NUL, which the vector provides.
    std::string pattern = base + "/qelta-" + std::to_string(static_cast<unsigned long>(::getpid())) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return -1;
    root = buffer.data();
    struct stat st;
    // lstat does not follow a symbolic link, so a link put in the folder's place fails the
    // directory test. The folder must also belong to the effective user and have exactly mode
    // 0700.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0777) != 0700) {
        ::rmdir(root.c_str());
        return -1;
    }
    // The caller owns this descriptor. Extraction and clean-up resolve names from it, so they keep
    // working on this very folder even if its path is later renamed or replaced.
    // RemoveTemporaryFiles closes it.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        ::rmdir(root.c_str());
    return fd;
}

} // namespace

// For a link, returns the resolved path without copying the file or checking that it exists. An
// embedded file is written once to root/GUID/name and that path is remembered. The copy stays
// until RemoveFile or RemoveTemporaryFiles deletes it.
bool CVRIX::GetFilePath(local::GUID::CGUID const &guid, std::string &path)
{
    Lock lock(*this);
    CVRIXImple &d = *m_pImple;
    const std::string text = guid.string();
    auto found = d.m_fileTOC.find(guid);
    if (found == d.m_fileTOC.end()) {
        Log(Format("CVRIX::GetFilePath(): ERROR creating temp file for file GUID=%s.  No such file in the Vrix.\n",
                   text.c_str()));
        return false;
    }
    const boost::shared_ptr<FileTOCEntry> entry = found->second;
    if (entry->location == 0) {
        try {
            path = getCanonicalPath(entry->path, entry->pathtype);
        } catch (std::exception const &e) {
            Log(Format("CVRIX::GetFilePath(): Boost Exception creating temp file pathfor file GUID=%s, temp file=%s "
                       "filename=%s exception=%s\n",
                       text.c_str(), "", entry->basename.c_str(), e.what()));
            return false;
        }
        return true;
    }
    if (entry->location != 1) {
        Log(Format("CVRIX::GetFilePath(): ERROR creating temp file for file GUID=%s.  Unrecogonizd file location "
                   "%lu\n",
                   text.c_str(), static_cast<unsigned long>(entry->location)));
        return false;
    }
    auto extracted = d.m_tempFiles.find(guid);
    // The same copy is handed out on each call, so callers share one file per GUID.
    if (extracted != d.m_tempFiles.end()) {
        path = extracted->second.first;
        return true;
    }
    std::string name;
    ManagedBufferPtrType bytes;
    if (!GetFileToBuffer(guid, name, bytes)) {
        Log(Format("CVRIX::GetFilePath(): ERROR creating temp file for file GUID=%s.  No such file in the Vrix.\n",
                   text.c_str()));
        return false;
    }
    // The root is made at the first extraction and then shared, so an object that extracts nothing
    // leaves nothing on disk.
    if (d.m_tempRootFd < 0) {
        d.m_tempRootFd = MakePrivateRoot(d.m_tempRoot);
        if (d.m_tempRootFd < 0) {
            Log(Format("CVRIX::GetFilePath(): File GUID=%s failed constructing temp path '%s'\n", text.c_str(),
                       d.m_tempRoot.c_str()));
            d.m_tempRoot.clear();
            return false;
        }
    }
    const std::string folder = d.m_tempRoot + "/" + text;
    // A folder per GUID lets two files with the same base name exist side by side.
    if (::mkdirat(d.m_tempRootFd, text.c_str(), 0700) != 0) {
        // The folder may be left from an earlier extraction of this GUID, for instance after
        // RemoveFile, which deletes only the file in it.
        if (errno != EEXIST) {
            Log(Format("CVRIX::GetFilePath(): File GUID=%s failed constructing temp path '%s'\n", text.c_str(),
                       folder.c_str()));
            return false;
        }
    } else {
        // Noted only when newly made, so each folder is listed once for removal.
        d.m_tempFolders.push_back(text);
    }
    // The base name comes from the recording and may contain slashes or "..", so it is cut down
    // before it becomes part of a path.
    const std::string base = SafeBaseName(entry->basename);
    const std::string target = folder + "/" + base;
    // O_NOFOLLOW makes this fail if a symbolic link stands where the folder should be. The calls
    // below work from this descriptor.
    Fd folderFd(::openat(d.m_tempRootFd, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (base.empty() || folderFd.get() < 0) {
        Log(Format("CVRIX::GetFilePath(): ERROR creating temp file for file GUID=%s, temp file=%s\n", text.c_str(),
                   target.c_str()));
        return false;
    }
    ::unlinkat(folderFd.get(), base.c_str(), 0);
    // O_EXCL insists on creating a new file, which is why a leftover of that name is unlinked just
    // before. Mode 0600 keeps the copy to its owner.
    Fd out(::openat(folderFd.get(), base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        Log(Format("CVRIX::GetFilePath(): ERROR creating temp file for file GUID=%s, temp file=%s\n", text.c_str(),
                   target.c_str()));
        return false;
    }
    std::uint32_t done = 0;
    // write may take only part of the data, so the loop continues from the bytes already written
    // and repeats a call that a signal interrupted. With no bytes an empty file results.
    while (done < bytes.size()) {
        const ssize_t n = ::write(out.get(), bytes.get() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            Log(Format("CVRIX::GetFilePath(): ERROR imcomplete write to temp file for file GUID=%s (path=%s): (%lu) "
                       "%s\n",
                       text.c_str(), target.c_str(), static_cast<unsigned long>(error), std::strerror(error)));
            ::unlinkat(folderFd.get(), base.c_str(), 0);
            return false;
        }
        done += static_cast<std::uint32_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts. release comes
    // first so that the destructor does not close the descriptor a second time.
    if (::close(out.release()) != 0) {
        const int error = errno;
        Log(Format("CVRIX::GetFilePath(): ERROR imcomplete write to temp file for file GUID=%s (path=%s): (%lu) %s\n",
                   text.c_str(), target.c_str(), static_cast<unsigned long>(error), std::strerror(error)));
        ::unlinkat(folderFd.get(), base.c_str(), 0);
        return false;
    }
    // Recorded only after a complete write, so a partial copy is not handed out later. The false
    // means clean-up may delete the file; LeaveFile changes it.
    d.m_tempFiles[guid] = std::make_pair(target, false);
    path = target;
    return true;
}

// Marks the extracted copy to survive RemoveTemporaryFiles, extracting it first if that has not
// happened yet. A link has no temporary copy, so nothing is marked and the call still succeeds.
bool CVRIX::LeaveFile(local::GUID::CGUID const &guid)
{
    Lock lock(*this);
    std::string path;
    if (!GetFilePath(guid, path)) {
        Log(Format("CVRIX::LeaveFile(): ERROR getting file path for file GUID=%s\n", guid.string().c_str()));
        return false;
    }
    auto temp = m_pImple->m_tempFiles.find(guid);
    if (temp != m_pImple->m_tempFiles.end())
        temp->second.second = true;
    return true;
}

// Works from the inside out, files, then GUID folders, then the root, because a directory must be
// empty to be removed. A copy kept by LeaveFile therefore keeps its folder and the root too;
// removing those fails and is logged as a warning. Takes no lock itself.
void CVRIX::RemoveTemporaryFiles()
{
    CVRIXImple &d = *m_pImple;
    if (d.m_tempRootFd >= 0) {
        for (auto const &e : d.m_tempFiles) {
            if (e.second.second)
                continue;
            const std::string relative = e.second.first.substr(d.m_tempRoot.size() + 1);
            if (::unlinkat(d.m_tempRootFd, relative.c_str(), 0) != 0) {
                const int error = errno;
                Log(Format("CVRIX::~CVRIX(): WARNING unable to delete temporary file=%s: (%d) %s\n",
                           e.second.first.c_str(), error, std::strerror(error)));
            }
        }
        for (auto it = d.m_tempFolders.rbegin(); it != d.m_tempFolders.rend(); ++it) {
            // AT_REMOVEDIR makes unlinkat act like rmdir; without it the call would refuse a
            // directory.
            if (::unlinkat(d.m_tempRootFd, it->c_str(), AT_REMOVEDIR) != 0) {
                const int error = errno;
                Log(Format("CVRIX::~CVRIX(): WARNING unable to delete temporary directory=%s (for holding temp "
                           "files): (%d) %s\n",
                           (d.m_tempRoot + "/" + *it).c_str(), error, std::strerror(error)));
            }
        }
        ::close(d.m_tempRootFd);
        // Marks the root as gone: a second call skips the deletions, and a later GetFilePath makes
        // a new root.
        d.m_tempRootFd = -1;
        if (::rmdir(d.m_tempRoot.c_str()) != 0) {
            const int error = errno;
            Log(Format("CVRIX::~CVRIX(): WARNING unable to delete temporary directory=%s (for holding temp files): "
                       "(%d) %s\n",
                       d.m_tempRoot.c_str(), error, std::strerror(error)));
        }
    }
    // Also forgets the copies that were kept, so a later GetFilePath extracts anew and does not
    // return an old path.
    d.m_tempFiles.clear();
    d.m_tempFolders.clear();
}

} // namespace Vrix
