/*
 * Passes messages between processes through named shared memory cut into equal blocks, which move
 * between a free list and a used list. CXMemMapFile holds the mapping; CXQueue puts a header and
 * index-linked blocks on it. A server calls Create, which builds the lists, and clients call Open,
 * which checks the header first. Write takes the writers' turn, waits for room, then fills blocks
 * under the named mutex and signals the server; Read copies the oldest message out under the same
 * mutex and gives its blocks back. The list helpers take no lock, so their callers must hold the
 * mutex while they change a list.
 */
#include "core/SharedMemQueue.h"

#include "platform/win32/File.h"
#include "platform/win32/FileMapping.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Process.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Separately built processes map the same bytes, so a changed field size or order has to stop the
// build here.
static_assert(sizeof(XQUEUE_VARIABLE_BLOCK) == 72, "queue header layout");
static_assert(offsetof(XQUEUE_DATA_BLOCK, data) == XQUEUE_BLOCK_HEADER_SIZE, "queue block layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared layout is little-endian");

namespace
{
// Other processes change the shared words under us: each is read once, with a single
// load, and checked before it is used.
inline DWORD Load(const DWORD &word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
// Relaxed is enough to keep a word whole. The order of list changes between processes comes from
// the named mutex, not from these stores.
inline void Store(DWORD &word, DWORD value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

// Adds one unless the word has reached the limit. A failed exchange reloads `seen`, so the limit
// is tested again on the new value: with limit 64, a count of 64 stays 64.
void AddNotAbove(DWORD &word, DWORD limit)
{
    DWORD seen = Load(word);
    while (seen < limit && !__atomic_compare_exchange_n(&word, &seen, seen + 1, false, __ATOMIC_RELAXED,
                                                        __ATOMIC_RELAXED)) {
    }
}

// Takes one away but stops at 0. A plain decrement of 0 would wrap to 4294967295 and read as
// plenty of free blocks, or as servers still present.
void SubtractNotBelowZero(DWORD &word)
{
    DWORD seen = Load(word);
    while (seen > 0 && !__atomic_compare_exchange_n(&word, &seen, seen - 1, false, __ATOMIC_RELAXED,
                                                    __ATOMIC_RELAXED)) {
    }
}

// Create and HeaderIsSound apply the same bounds, so a queue made by one is accepted by the other.
// The 128-byte unit also ensures that the 72-byte header fits in one block.
const DWORD kMinBlocks = 64;
const DWORD kMaxBlocks = 65536;
const DWORD kBlockUnit = 128;
} // namespace

// ---------------------------------------------------------------- CXMemMapFile

CXMemMapFile::CXMemMapFile()
    : m_hFile(INVALID_HANDLE_VALUE), m_hMapping(nullptr), m_bReadOnly(1), m_bAppendNull(0), m_lpData(nullptr),
      m_szMappingName(), m_bOpen(0), m_dwLength(0)
{
}

CXMemMapFile::~CXMemMapFile() { UnMap(); }

// Upper-cases the name and turns backslashes into underscores, so "Local\cam" becomes "LOCAL_CAM"
// and names that differ in case meet in one mapping. Text beyond size - 1 characters is cut; the
// zero fill supplies the terminator. Returns the length, which is 0 for bad arguments or when
// `make` is 0.
int CXMemMapFile::CreateMappingName(const char *source, char *destination, int size, int make)
{
    if (!source || !*source || !destination || size < 3)
        return 0;
    std::memset(destination, 0, static_cast<std::size_t>(size));
    if (make) {
        std::strncpy(destination, source, static_cast<std::size_t>(size - 1));
        for (char *p = destination; *p; ++p)
            *p = *p == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return static_cast<int>(std::strlen(destination));
}

// Returns the number of characters copied, cut to size - 1; 0 also when there is no name, as after
// UnMap.
int CXMemMapFile::GetMappingName(char *buffer, int size) const
{
    if (!buffer || size < 3)
        return 0;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::strncpy(buffer, m_szMappingName, static_cast<std::size_t>(size - 1));
    return static_cast<int>(std::strlen(buffer));
}

// Creates memory backed by no file of its own, or joins a mapping that already has this name.
// Whatever was mapped before is dropped first, even when the arguments are then refused.
int CXMemMapFile::MapMemory(const char *name, DWORD length, int readOnly, LPSECURITY_ATTRIBUTES attributes)
{
    UnMap();
    if (length == 0 || CreateMappingName(name, m_szMappingName, MAPPING_NAME_SIZE, 1) == 0)
        return 0;
    m_bReadOnly = readOnly ? 1 : 0;
    m_bAppendNull = 0;
    m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, attributes, m_bReadOnly ? PAGE_READONLY : PAGE_READWRITE,
                                    0, length, m_szMappingName);
    if (m_hMapping) // a mapping made earlier may be smaller: map exactly what is asked
        m_lpData = MapViewOfFile(m_hMapping, m_bReadOnly ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, length);
    // Covers both failures: without a mapping handle the view pointer is still null from UnMap.
    if (!m_lpData) {
        UnMap();
        return 0;
    }
    m_dwLength = length;
    m_bOpen = 1;
    return 1;
}

// Joins a mapping that must already exist. Length 0 asks for all of it; a longer length than the
// mapping has is refused.
int CXMemMapFile::MapExistingMemory(const char *name, DWORD length, int readOnly)
{
    UnMap();
    if (CreateMappingName(name, m_szMappingName, MAPPING_NAME_SIZE, 1) == 0)
        return 0;
    m_bReadOnly = readOnly ? 1 : 0;
    m_hMapping = OpenFileMappingA(m_bReadOnly ? FILE_MAP_READ : FILE_MAP_WRITE, FALSE, m_szMappingName);
    if (!m_hMapping) {
        UnMap();
        return 0;
    }
    ULONGLONG whole = GetFileMappingSize(m_hMapping);
    // Lengths are kept in 32 bits, so a mapping above 4294967295 bytes becomes 0 here and is
    // refused below instead of being cut.
    if (length == 0)
        length = whole > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(whole);
    if (length == 0 || length > whole) {
        UnMap();
        return 0;
    }
    m_lpData = MapViewOfFile(m_hMapping, m_bReadOnly ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, length);
    if (!m_lpData) {
        UnMap();
        return 0;
    }
    m_dwLength = length;
    m_bOpen = 1;
    return 1;
}

// Maps an existing file. The appended zero bytes are written through the view, so appendNull
// together with readOnly is refused. Length 0 takes the file's size; empty files and those whose
// size needs more than 32 bits are refused.
int CXMemMapFile::MapFile(const char *path, int readOnly, DWORD shareMode, int appendNull, int named, int,
                          DWORD offset, DWORD length, LPSECURITY_ATTRIBUTES attributes)
{
    UnMap();
    if (!path || !*path || (appendNull && readOnly))
        return 0;
    m_bReadOnly = readOnly ? 1 : 0;
    m_bAppendNull = appendNull ? 1 : 0;
    m_hFile = CreateFileA(path, m_bReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, shareMode, attributes,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        UnMap();
        return 0;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(m_hFile, &high);
    if (size == INVALID_FILE_SIZE || high != 0 || size == 0) {
        UnMap();
        return 0;
    }
    m_dwLength = length ? length : size;
    if (named)
        CreateMappingName(path, m_szMappingName, MAPPING_NAME_SIZE, 1);
    else
        m_szMappingName[0] = 0;
    return MapHandle(m_hFile, attributes, offset);
}

// Relies on the length, the flags and the mapping name already being set in the members, as
// MapFile does. A failure undoes everything through UnMap.
int CXMemMapFile::MapHandle(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD offset)
{
    // Summed in 64 bits so that a wrapped total cannot pass the check. The mapping must reach from
    // the start of the file to the end of the view: offset 65536, length 1000 and the two zero
    // bytes give 66538.
    ULONGLONG mapped = static_cast<ULONGLONG>(offset) + m_dwLength + (m_bAppendNull ? 2 : 0);
    if (mapped > 0xFFFFFFFFull) {
        UnMap();
        return 0;
    }
    m_hMapping = CreateFileMappingA(file, attributes, m_bReadOnly ? PAGE_READONLY : PAGE_READWRITE, 0,
                                    static_cast<DWORD>(mapped), m_szMappingName[0] ? m_szMappingName : nullptr);
    if (m_hMapping)
        m_lpData = MapViewOfFile(m_hMapping, m_bReadOnly ? FILE_MAP_READ : FILE_MAP_WRITE, 0, offset,
                                 m_dwLength + (m_bAppendNull ? 2 : 0));
    if (!m_lpData) {
        UnMap();
        return 0;
    }
    // Two zero bytes end the data both as 8-bit and as 16-bit text. They lie beyond m_dwLength,
    // which does not count them.
    if (m_bAppendNull) {
        static_cast<BYTE *>(m_lpData)[m_dwLength] = 0;
        static_cast<BYTE *>(m_lpData)[m_dwLength + 1] = 0;
    }
    m_bOpen = 1;
    return 1;
}

// Returns the object to its constructed state and may be called repeatedly. The view is flushed
// while it still exists, and goes before the handles under it. It also clears the name, so the
// mapping methods call it before they store a new one.
void CXMemMapFile::UnMap()
{
    if (m_lpData) {
        FlushViewOfFile(m_lpData, 0);
        UnmapViewOfFile(m_lpData);
        m_lpData = nullptr;
    }
    if (m_hMapping) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
    // An unopened file is INVALID_HANDLE_VALUE, whereas an absent mapping is null, so the two
    // tests differ.
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    m_szMappingName[0] = 0;
    m_dwLength = 0;
    m_bReadOnly = 1;
    m_bAppendNull = 0;
    m_bOpen = 0;
}

// Drops the open flag and returns whether it was set. The view and the handles stay until UnMap.
int CXMemMapFile::Close()
{
    int was = m_bOpen ? 1 : 0;
    m_bOpen = 0;
    return was;
}

int CXMemMapFile::Flush()
{
    return m_lpData && FlushViewOfFile(m_lpData, 0) ? 1 : 0;
}

// ---------------------------------------------------------------- CXQueue

CXQueue::CXQueue()
    : m_hWriteMutex(nullptr), m_hClientWriteEvent(nullptr), m_hServerNotifyEvent(nullptr), m_bClient(1),
      m_szQueueName(), m_pData(nullptr), m_pVariableBlock(nullptr), m_pDataBlocks(nullptr), m_nQueueSize(0),
      m_nTotalBlocks(0), m_nBlockSize(1024), m_nDataSize(1000)
{
}

// Close gives up this object's place in the shared count before the mapping member is destroyed.
CXQueue::~CXQueue() { Close(); }

namespace
{
// Refuses a name that does not fit instead of cutting it, since two long names cut to the same
// text would share a queue. The prefix and the terminator take 8 characters of MAPPING_NAME_SIZE.
bool MakeQueueName(const char *name, char *destination)
{
    std::string q = std::string("XQueue_") + name;
    if (q.size() >= CXMemMapFile::MAPPING_NAME_SIZE)
        return false;
    std::memset(destination, 0, CXMemMapFile::MAPPING_NAME_SIZE);
    std::memcpy(destination, q.data(), q.size());
    return true;
}
} // namespace

// The server side: sizes and creates the mapping, then writes the header and a free list that
// holds all blocks. A block count of 0 means 1024.
long CXQueue::Create(const char *name, DWORD dataBlocks, DWORD blockSize)
{
    if (IsOpen())
        return XQUEUE_ERROR_CREATE;
    if (!name || !*name)
        return XQUEUE_ERROR_PARAMETER;
    DWORD blocks = dataBlocks == 0 ? 1024 : dataBlocks;
    if (blocks < kMinBlocks || blocks > kMaxBlocks)
        return XQUEUE_ERROR_PARAMETER;
    ULONGLONG size = blockSize < kBlockUnit ? kBlockUnit : blockSize;
    // Rounds up to a multiple of 128: 1000 becomes 1127 / 128 * 128 = 1024. HeaderIsSound refuses
    // any other size.
    size = (size + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
    // One block more than asked for, because the header takes the first. 1024 blocks of 1024 bytes
    // need 1025 * 1024 = 1049600 bytes; 65536 blocks of 65536 bytes exceed 32 bits and are
    // refused.
    ULONGLONG total = (static_cast<ULONGLONG>(blocks) + 1) * size;
    if (total > 0xFFFFFFFFull) // the mapping length is a 32-bit word
        return XQUEUE_ERROR_PARAMETER;
    if (!MakeQueueName(name, m_szQueueName))
        return XQUEUE_ERROR_PARAMETER;
    m_bClient = 0;
    if (!m_MMF.MapMemory(m_szQueueName, static_cast<DWORD>(total), 0)) {
        Close();
        return XQUEUE_ERROR_CREATE;
    }
    if (CreateSyncObjects() != XQUEUE_ERROR_SUCCESS) {
        Close();
        return XQUEUE_ERROR_INTERNAL;
    }
    // Set after the mapping and the sync objects exist. While m_nQueueSize is 0, Close leaves the
    // shared counts alone, so the failures above do not lower one.
    m_nQueueSize = blocks;
    m_nTotalBlocks = blocks + 1;
    m_nBlockSize = static_cast<DWORD>(size);
    m_nDataSize = m_nBlockSize - XQUEUE_BLOCK_HEADER_SIZE;
    m_pData = static_cast<BYTE *>(m_MMF.GetMappedAddress());
    m_pVariableBlock = reinterpret_cast<XQUEUE_VARIABLE_BLOCK *>(m_pData);
    m_pDataBlocks = m_pData + m_nBlockSize;

    // A mapping of this name may have existed before, so its old header is wiped and the queue
    // starts empty.
    std::memset(m_pData, 0, m_nBlockSize);
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    vb.dwBlockSize = m_nBlockSize;
    vb.dwDataSize = m_nDataSize;
    vb.dwTotalBlocks = m_nTotalBlocks;
    vb.dwDataBlocks = m_nQueueSize;
    vb.dwFreeCount = m_nQueueSize;
    vb.dwServerThreadId = GetCurrentThreadId();
    vb.dwNextMessageId = 1;
    vb.nFreeHead = 0;
    vb.nFreeTail = m_nQueueSize - 1;
    vb.nUsedHead = XQUEUE_NONE;
    vb.nUsedTail = XQUEUE_NONE;
    // Chains the blocks in index order: with 64 blocks, block 0 has no previous, block 63 has no
    // next, and block 5 links to 4 and 6.
    for (DWORD i = 0; i < m_nQueueSize; ++i) {
        auto *block = reinterpret_cast<XQUEUE_DATA_BLOCK *>(m_pDataBlocks + static_cast<std::size_t>(i) * m_nBlockSize);
        // The block's own index, which GetBlock compares to recognise a damaged block.
        block->nIndex = i;
        block->nPrevious = i == 0 ? XQUEUE_NONE : i - 1;
        block->nNext = i + 1 == m_nQueueSize ? XQUEUE_NONE : i + 1;
        block->dwThreadId = 0;
        block->dwSize = 0;
        block->dwMessageId = 0;
        block->data[0] = 0;
        block->data[1] = 0;
    }
    // Raised last: Write refuses while the count is 0, and the wipe above has just set it to 0, so
    // writing starts once the lists are complete.
    __atomic_add_fetch(&vb.dwServerCount, 1u, __ATOMIC_SEQ_CST);
    return XQUEUE_ERROR_SUCCESS;
}

// The client side: joins a queue that a server has created. The view is writable because a client
// changes the lists and the counts too.
long CXQueue::Open(const char *name)
{
    if (IsOpen())
        return XQUEUE_ERROR_OPEN;
    if (!name || !*name)
        return XQUEUE_ERROR_PARAMETER;
    if (!MakeQueueName(name, m_szQueueName))
        return XQUEUE_ERROR_PARAMETER;
    if (!m_MMF.MapExistingMemory(m_szQueueName, 0, 0)) {
        Close();
        return XQUEUE_ERROR_OPEN;
    }
    m_pData = static_cast<BYTE *>(m_MMF.GetMappedAddress());
    m_pVariableBlock = reinterpret_cast<XQUEUE_VARIABLE_BLOCK *>(m_pData);
    m_bClient = 1;
    // Must come before m_pDataBlocks is computed, since it supplies m_nBlockSize.
    if (!HeaderIsSound()) {
        Close();
        return XQUEUE_ERROR_INTERNAL;
    }
    if (OpenSyncObjects() != XQUEUE_ERROR_SUCCESS) {
        Close();
        return XQUEUE_ERROR_INTERNAL;
    }
    m_pDataBlocks = m_pData + m_nBlockSize;
    __atomic_add_fetch(&m_pVariableBlock->dwClientCount, 1u, __ATOMIC_SEQ_CST);
    return XQUEUE_ERROR_SUCCESS;
}

// Takes the geometry from the header, and accepts it only when it fits the mapping.
bool CXQueue::HeaderIsSound()
{
    // Checked before the first header word is read, as a smaller mapping would end inside the
    // header.
    if (m_MMF.GetLength() < sizeof(XQUEUE_VARIABLE_BLOCK))
        return false;
    const XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    DWORD blockSize = Load(vb.dwBlockSize);
    DWORD dataSize = Load(vb.dwDataSize);
    DWORD total = Load(vb.dwTotalBlocks);
    DWORD blocks = Load(vb.dwDataBlocks);
    if (blockSize < kBlockUnit || blockSize % kBlockUnit != 0 || dataSize != blockSize - XQUEUE_BLOCK_HEADER_SIZE)
        return false;
    if (blocks < kMinBlocks || blocks > kMaxBlocks || total != blocks + 1)
        return false;
    // With the product inside the mapping, an index below `blocks` leads to a block that lies
    // wholly in the view.
    if (static_cast<ULONGLONG>(total) * blockSize > m_MMF.GetLength())
        return false;
    if (Load(vb.dwFreeCount) > blocks || Load(vb.dwUsedCount) > blocks)
        return false;
    // XQUEUE_NONE is a proper value here: it is the head and tail of an empty list.
    for (DWORD index : {Load(vb.nFreeHead), Load(vb.nFreeTail), Load(vb.nUsedHead), Load(vb.nUsedTail)})
        if (index != XQUEUE_NONE && index >= blocks)
            return false;
    // Stored after all checks have passed, from the copies that were checked; reading the header
    // again could bring in other values.
    m_nBlockSize = blockSize;
    m_nDataSize = dataSize;
    m_nQueueSize = blocks;
    m_nTotalBlocks = total;
    return true;
}

// May be called on a queue that is closed or half open. The members return to the closed state, so
// the object can be used for another Create or Open.
long CXQueue::Close()
{
    // The count lives in the mapping, so it has to be lowered before UnMap.
    if (m_pVariableBlock && m_MMF.IsOpen() && m_nQueueSize != 0)
        SubtractNotBelowZero(m_bClient ? m_pVariableBlock->dwClientCount : m_pVariableBlock->dwServerCount);
    m_MMF.UnMap();
    for (HANDLE *h : {&m_hWriteMutex, &m_hClientWriteEvent, &m_hServerNotifyEvent}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
    m_pData = nullptr;
    m_pVariableBlock = nullptr;
    m_pDataBlocks = nullptr;
    m_nQueueSize = 0;
    m_nTotalBlocks = 0;
    m_szQueueName[0] = 0;
    return XQUEUE_ERROR_SUCCESS;
}

namespace
{
std::string ObjectName(const char *kind, const char *queueName) { return std::string(kind) + queueName; }
} // namespace

// The mutex starts unowned. Both events reset themselves when a wait succeeds: the notify event
// starts unset, and the writers' turn starts set, which means free. On failure the caller's Close
// releases the handles already made.
long CXQueue::CreateSyncObjects()
{
    m_hWriteMutex = CreateMutexA(nullptr, FALSE, ObjectName("XQueue_Write_", m_szQueueName).c_str());
    m_hServerNotifyEvent = CreateEventA(nullptr, FALSE, FALSE, ObjectName("XQueue_ServerNotify_", m_szQueueName).c_str());
    // Created last because the GetLastError below must speak of this event.
    m_hClientWriteEvent = CreateEventA(nullptr, FALSE, TRUE, ObjectName("XQueue_ClientWrite_", m_szQueueName).c_str());
    if (!m_hWriteMutex || !m_hServerNotifyEvent || !m_hClientWriteEvent)
        return XQUEUE_ERROR_INTERNAL;
    // A turn left taken by a writer of a queue that existed before (its server gone) is given back.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        SetEvent(m_hClientWriteEvent);
    return XQUEUE_ERROR_SUCCESS;
}

// Opens without creating, so it fails unless the server's objects exist. Handles already opened
// are left for the caller's Close.
long CXQueue::OpenSyncObjects()
{
    m_hWriteMutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, ObjectName("XQueue_Write_", m_szQueueName).c_str());
    m_hServerNotifyEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, ObjectName("XQueue_ServerNotify_", m_szQueueName).c_str());
    m_hClientWriteEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, ObjectName("XQueue_ClientWrite_", m_szQueueName).c_str());
    if (!m_hWriteMutex || !m_hServerNotifyEvent || !m_hClientWriteEvent)
        return XQUEUE_ERROR_INTERNAL;
    return XQUEUE_ERROR_SUCCESS;
}

// Any failed wait other than an abandoned mutex is reported as a timeout. A success must be
// matched by Unlock.
long CXQueue::Lock(DWORD timeoutMs)
{
    if (!m_hWriteMutex)
        return XQUEUE_ERROR_INTERNAL;
    DWORD rc = WaitForSingleObject(m_hWriteMutex, timeoutMs);
    // An abandoned mutex is ours now; the chain checks catch what its owner left half done.
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED ? XQUEUE_ERROR_SUCCESS : XQUEUE_ERROR_TIMEOUT;
}

void CXQueue::Unlock()
{
    if (m_hWriteMutex)
        ReleaseMutex(m_hWriteMutex);
}

// Success takes the writers' turn, because the event resets itself as the wait ends. The caller
// then has to call SetQueueAvailable, or other writers time out.
long CXQueue::WaitForQueueIdle(DWORD timeoutMs)
{
    if (!m_hClientWriteEvent)
        return XQUEUE_ERROR_NOT_OPEN;
    return WaitForSingleObject(m_hClientWriteEvent, timeoutMs) == WAIT_OBJECT_0 ? XQUEUE_ERROR_SUCCESS
                                                                                : XQUEUE_ERROR_TIMEOUT;
}

void CXQueue::SetQueueAvailable()
{
    if (m_hClientWriteEvent)
        SetEvent(m_hClientWriteEvent);
}

// Several writes before a wait can merge into one signal, so a woken reader should read until
// XQUEUE_ERROR_NO_DATA instead of counting signals.
long CXQueue::WaitForQueueWrite(DWORD timeoutMs)
{
    if (!m_hServerNotifyEvent)
        return XQUEUE_ERROR_NOT_OPEN;
    return WaitForSingleObject(m_hServerNotifyEvent, timeoutMs) == WAIT_OBJECT_0 ? XQUEUE_ERROR_SUCCESS
                                                                                 : XQUEUE_ERROR_TIMEOUT;
}

// Divides and rounds up without a sum that could overflow. With 1000 data bytes per block, 1000
// bytes need 1 block and 2001 need 3; a length of 0 still counts as 1.
DWORD CXQueue::CalculateNoBlocks(DWORD length) const
{
    DWORD blocks = length / m_nDataSize + (length % m_nDataSize ? 1 : 0);
    return blocks ? blocks : 1;
}

// Turns a shared index into a pointer, or null when it is out of range or the block does not carry
// that index. The list code also relies on this to get null for XQUEUE_NONE.
XQUEUE_DATA_BLOCK *CXQueue::GetBlock(DWORD index) const
{
    if (index >= m_nQueueSize)
        return nullptr;
    auto *block = reinterpret_cast<XQUEUE_DATA_BLOCK *>(m_pDataBlocks + static_cast<std::size_t>(index) * m_nBlockSize);
    return Load(block->nIndex) == index ? block : nullptr;
}

// Unlinks the head of the free list and marks the block with the calling thread, which Read later
// reports as the writer. Null when the list is empty or its head is damaged.
XQUEUE_DATA_BLOCK *CXQueue::GetFreeBlock()
{
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    XQUEUE_DATA_BLOCK *block = GetBlock(Load(vb.nFreeHead));
    if (!block)
        return nullptr;
    DWORD next = Load(block->nNext);
    // An unusable next index ends the list here, so that a bad link is not stored as the new head.
    if (XQUEUE_DATA_BLOCK *after = GetBlock(next))
        Store(after->nPrevious, XQUEUE_NONE);
    else
        next = XQUEUE_NONE;
    Store(vb.nFreeHead, next);
    // The tail is cleared along with the head; otherwise Add would link the next block behind one
    // that has left the list.
    if (next == XQUEUE_NONE)
        Store(vb.nFreeTail, XQUEUE_NONE);
    SubtractNotBelowZero(vb.dwFreeCount);
    Store(block->nPrevious, XQUEUE_NONE);
    Store(block->nNext, XQUEUE_NONE);
    Store(block->dwThreadId, GetCurrentThreadId());
    return block;
}

// Unlinks the head of the used list, the oldest block, in the same way as GetFreeBlock but keeping
// the writer's thread id.
XQUEUE_DATA_BLOCK *CXQueue::GetUsedBlock()
{
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    XQUEUE_DATA_BLOCK *block = GetBlock(Load(vb.nUsedHead));
    if (!block)
        return nullptr;
    DWORD next = Load(block->nNext);
    if (XQUEUE_DATA_BLOCK *after = GetBlock(next))
        Store(after->nPrevious, XQUEUE_NONE);
    else
        next = XQUEUE_NONE;
    Store(vb.nUsedHead, next);
    if (next == XQUEUE_NONE)
        Store(vb.nUsedTail, XQUEUE_NONE);
    SubtractNotBelowZero(vb.dwUsedCount);
    Store(block->nPrevious, XQUEUE_NONE);
    Store(block->nNext, XQUEUE_NONE);
    return block;
}

// Appends at the tail. With tail 5 and block 9, block 9 gets previous 5, block 5 gets next 9, and
// the tail becomes 9. Without a usable tail the block becomes both head and tail. The count stops
// at the number of blocks.
void CXQueue::Add(DWORD *head, DWORD *tail, DWORD *count, XQUEUE_DATA_BLOCK *block)
{
    DWORD index = Load(block->nIndex);
    Store(block->nNext, XQUEUE_NONE);
    XQUEUE_DATA_BLOCK *last = GetBlock(Load(*tail));
    if (last) {
        Store(block->nPrevious, Load(last->nIndex));
        Store(last->nNext, index);
    } else {
        Store(block->nPrevious, XQUEUE_NONE);
        Store(*head, index);
    }
    Store(*tail, index);
    AddNotAbove(*count, m_nQueueSize);
}

void CXQueue::AddFree(XQUEUE_DATA_BLOCK *block)
{
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    Add(&vb.nFreeHead, &vb.nFreeTail, &vb.dwFreeCount, block);
}

// Appending keeps the used list in writing order, so its head is the start of the oldest message.
void CXQueue::AddUsed(XQUEUE_DATA_BLOCK *block)
{
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    Add(&vb.nUsedHead, &vb.nUsedTail, &vb.dwUsedCount, block);
}

// Whether the free list starts with that many sound, doubly linked blocks. Checked before
// a write changes anything, so that damage refuses the write instead of tearing a message.
bool CXQueue::FreeListHolds(DWORD blocks) const
{
    // The first block must have no previous one, as Create, GetFreeBlock and Add leave it.
    DWORD previous = XQUEUE_NONE;
    DWORD index = Load(m_pVariableBlock->nFreeHead);
    for (DWORD n = 0; n < blocks; ++n) {
        XQUEUE_DATA_BLOCK *block = GetBlock(index);
        // The back link must name the block we came from: that also rules out cycles.
        if (!block || Load(block->nPrevious) != previous)
            return false;
        previous = index;
        index = Load(block->nNext);
    }
    return true;
}

// The length of the oldest message and the number of its blocks. 3 for a damaged chain.
long CXQueue::GetEntrySize(DWORD *size, DWORD *blocks) const
{
    *size = 0;
    *blocks = 0;
    DWORD previous = XQUEUE_NONE;
    DWORD index = Load(m_pVariableBlock->nUsedHead);
    ULONGLONG total = 0;
    // A message cannot have more blocks than the queue, so the bound ends a chain whose blocks all
    // claim to continue.
    for (DWORD n = 0; n < m_nQueueSize; ++n) {
        XQUEUE_DATA_BLOCK *block = GetBlock(index);
        if (!block || Load(block->nPrevious) != previous)
            return XQUEUE_ERROR_INTERNAL;
        // The word holds the piece's length together with the XQUEUE_CONTINUED flag. With 1000
        // data bytes per block, a 2500-byte message reads as 1000 and 1000 with the flag and 500
        // without it: size 2500, 3 blocks.
        DWORD word = Load(block->dwSize);
        DWORD piece = word & ~XQUEUE_CONTINUED;
        if (piece > m_nDataSize)
            return XQUEUE_ERROR_INTERNAL;
        total += piece;
        if (!(word & XQUEUE_CONTINUED)) {
            *size = static_cast<DWORD>(total);
            *blocks = n + 1;
            return XQUEUE_ERROR_SUCCESS;
        }
        previous = index;
        index = Load(block->nNext);
    }
    return XQUEUE_ERROR_INTERNAL;
}

// Moves the oldest message's blocks from the used list to the free list. Expects the count from
// GetEntrySize under the same lock, and stops early if the used list breaks off.
void CXQueue::ReleaseEntry(DWORD blocks)
{
    for (DWORD n = 0; n < blocks; ++n) {
        XQUEUE_DATA_BLOCK *block = GetUsedBlock();
        if (!block)
            return;
        // Cleared so that no old length or continuation flag goes along to the free list.
        Store(block->dwSize, 0);
        AddFree(block);
    }
}

// Splits the message over blocks that share one message id. The caller holds the mutex and has
// made sure the length is above 0 and fits the queue.
long CXQueue::WriteToMMF(const BYTE *data, DWORD length)
{
    DWORD needed = CalculateNoBlocks(length);
    if (!FreeListHolds(needed))
        return XQUEUE_ERROR_NO_FREE;
    XQUEUE_VARIABLE_BLOCK &vb = *m_pVariableBlock;
    DWORD id = Load(vb.dwNextMessageId);
    DWORD done = 0;
    for (DWORD n = 0; n < needed; ++n) {
        XQUEUE_DATA_BLOCK *block = GetFreeBlock();
        if (!block)
            return XQUEUE_ERROR_NO_FREE;
        AddUsed(block);
        DWORD piece = length - done < m_nDataSize ? length - done : m_nDataSize;
        std::memcpy(block->data, data + done, piece);
        done += piece;
        Store(block->dwMessageId, id);
        // The flag tells the reader that another block follows. It depends on the bytes left, so a
        // message that exactly fills its last block ends there without an empty one.
        Store(block->dwSize, piece | (done < length ? XQUEUE_CONTINUED : 0));
    }
    // A separate load and store are enough for these counters, as writers change them while
    // holding the mutex.
    Store(vb.dwMessagesWritten, Load(vb.dwMessagesWritten) + 1);
    if (Load(vb.dwLargestMessage) < length)
        Store(vb.dwLargestMessage, length);
    Store(vb.dwNextMessageId, id + 1);
    return XQUEUE_ERROR_SUCCESS;
}

// Waits up to three times, for the turn, for room and for the mutex, with up to timeoutMs for
// each. The turn keeps other writers away while this one waits for room; the mutex stays free
// meanwhile, because a reader needs it to release blocks.
long CXQueue::Write(LPCVOID data, DWORD length, DWORD timeoutMs)
{
    if (!data || length == 0)
        return XQUEUE_ERROR_PARAMETER;
    if (!m_pVariableBlock)
        return XQUEUE_ERROR_NOT_OPEN;
    // The message must stay below the data size of all blocks but one: with 64 blocks of 1000
    // bytes, 62999 is accepted and 63000 refused.
    if (static_cast<ULONGLONG>(length) >= static_cast<ULONGLONG>(m_nQueueSize - 1) * m_nDataSize)
        return XQUEUE_ERROR_PARAMETER;
    if (Load(m_pVariableBlock->dwServerCount) == 0)
        return XQUEUE_ERROR_NO_SERVER;
    // The turn is waited for no longer than the rest: a writer that died holding it
    // must not stop every other writer for good.
    if (WaitForQueueIdle(timeoutMs) != XQUEUE_ERROR_SUCCESS)
        return XQUEUE_ERROR_TIMEOUT;
    DWORD needed = CalculateNoBlocks(length);
    // Read without the mutex, so this decides whether to wait; FreeListHolds makes the final check
    // under the lock.
    if (Load(m_pVariableBlock->dwFreeCount) < needed) {
        bool room = false;
        // Polls about once a millisecond; a timeout of 0 gives up without a single try.
        for (DWORD tries = 0; tries < timeoutMs && !room; ++tries) {
            Sleep(1);
            room = Load(m_pVariableBlock->dwFreeCount) >= needed;
        }
        if (!room) {
            // From here on every return has to give the turn back, or later writers would wait in
            // vain.
            SetQueueAvailable();
            return XQUEUE_ERROR_TIMEOUT;
        }
    }
    if (Lock(timeoutMs) != XQUEUE_ERROR_SUCCESS) {
        SetQueueAvailable();
        return XQUEUE_ERROR_TIMEOUT;
    }
    long rc = WriteToMMF(static_cast<const BYTE *>(data), length);
    Unlock();
    // Signalled after Unlock, so that a woken reader does not run straight into a held mutex. A
    // failed write announces nothing.
    if (rc == XQUEUE_ERROR_SUCCESS && m_hServerNotifyEvent)
        SetEvent(m_hServerNotifyEvent);
    SetQueueAvailable();
    return rc;
}

long CXQueue::Write(const char *text, DWORD timeoutMs)
{
    if (!IsOpen())
        return XQUEUE_ERROR_NOT_OPEN;
    if (!text)
        return XQUEUE_ERROR_PARAMETER;
    // The terminator travels with the text: "abc" is sent as 4 bytes, and an empty string as 1,
    // which the length check in Write accepts.
    std::size_t length = std::strlen(text) + 1;
    if (length > 0xFFFFFFFFu)
        return XQUEUE_ERROR_PARAMETER;
    return Write(text, static_cast<DWORD>(length), timeoutMs);
}

// On entry *size is the buffer's capacity, on return the message length. If the buffer is too
// small, *size tells the length needed and the message stays queued. The caller holds the mutex.
long CXQueue::ReadMMF(BYTE *buffer, LPDWORD size)
{
    DWORD length = 0;
    DWORD blocks = 0;
    if (GetEntrySize(&length, &blocks) != XQUEUE_ERROR_SUCCESS) {
        *size = 0;
        return XQUEUE_ERROR_INTERNAL;
    }
    if (length > *size) {
        *size = length;
        return XQUEUE_ERROR_BUFFER;
    }
    DWORD done = 0;
    DWORD index = Load(m_pVariableBlock->nUsedHead);
    // Copies along the links without unlinking; the blocks are released after the whole message is
    // out, so a failure here leaves the lists untouched.
    for (DWORD n = 0; n < blocks; ++n) {
        XQUEUE_DATA_BLOCK *block = GetBlock(index);
        if (!block) {
            *size = 0;
            return XQUEUE_ERROR_INTERNAL;
        }
        DWORD piece = Load(block->dwSize) & ~XQUEUE_CONTINUED;
        if (piece > length - done) { // changed under us since it was measured
            *size = 0;
            return XQUEUE_ERROR_INTERNAL;
        }
        std::memcpy(buffer + done, block->data, piece);
        done += piece;
        index = Load(block->nNext);
    }
    // Adds up to four zero bytes where the buffer has room, not counted in the length: a 10-byte
    // message in a 12-byte buffer gets two. *size still holds the capacity at this point.
    for (DWORD k = 0; k < 4 && done + k < *size; ++k)
        buffer[done + k] = 0;
    *size = done;
    ReleaseEntry(blocks);
    Store(m_pVariableBlock->dwMessagesRead, Load(m_pVariableBlock->dwMessagesRead) + 1);
    return XQUEUE_ERROR_SUCCESS;
}

// Does not wait for a message: an empty queue returns XQUEUE_ERROR_NO_DATA at once, and timeoutMs
// limits the wait for the mutex.
long CXQueue::Read(LPVOID buffer, LPDWORD size, LPDWORD messageId, LPDWORD threadId, DWORD timeoutMs)
{
    if (!size || !messageId)
        return XQUEUE_ERROR_PARAMETER;
    if (!m_pVariableBlock)
        return XQUEUE_ERROR_NOT_OPEN;
    *messageId = 0;
    DWORD head = Load(m_pVariableBlock->nUsedHead);
    if (Load(m_pVariableBlock->dwUsedCount) == 0 || head == XQUEUE_NONE) {
        *size = 0;
        return XQUEUE_ERROR_NO_DATA;
    }
    XQUEUE_DATA_BLOCK *first = GetBlock(head);
    if (!first) {
        *size = 0;
        return XQUEUE_ERROR_INTERNAL;
    }
    *messageId = Load(first->dwMessageId);
    if (threadId)
        *threadId = Load(first->dwThreadId);
    // A null buffer asks for the size and leaves the message queued. No lock is held, so the
    // answer is a hint for choosing a buffer; ReadMMF measures again under the mutex.
    if (!buffer) {
        DWORD blocks = 0;
        return GetEntrySize(size, &blocks);
    }
    if (*size == 0)
        return XQUEUE_ERROR_PARAMETER;
    if (Lock(timeoutMs) != XQUEUE_ERROR_SUCCESS)
        return XQUEUE_ERROR_TIMEOUT;
    long rc = ReadMMF(static_cast<BYTE *>(buffer), size);
    Unlock();
    return rc;
}
