#pragma once
// A message queue between processes in named shared memory. One process (the server)
// creates and reads it; client processes open it by name and write messages into it.
// The debug output is such a client of the debug viewer's queue "DebugDisplayQueue".
#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"
#include <cstddef>

// The file-mapping wrapper under the queue.
class CXMemMapFile
{
public:
    CXMemMapFile();
    ~CXMemMapFile();
    CXMemMapFile(const CXMemMapFile &) = delete;
    CXMemMapFile &operator=(const CXMemMapFile &) = delete;

    // Every result is 1 for success and 0 for failure unless said otherwise.
    int MapMemory(const char *name, DWORD length, int readOnly = 0, LPSECURITY_ATTRIBUTES attributes = nullptr);
    // length 0 maps the whole mapping.
    int MapExistingMemory(const char *name, DWORD length, int readOnly = 0);
    // Maps an existing, non-empty file below 4 GB. Files are sparse-capable here, so the
    // sparse request always succeeds; append null needs a writable mapping.
    int MapFile(const char *path, int readOnly = 1, DWORD shareMode = 0, int appendNull = 0, int named = 0,
                int sparse = 0, DWORD offset = 0, DWORD length = 0, LPSECURITY_ATTRIBUTES attributes = nullptr);
    int GetMappingName(char *buffer, int size) const;
    void UnMap();
    int Close();
    int Flush();

    int IsOpen() const { return m_bOpen; }
    DWORD GetLength() const { return m_dwLength; }
    LPVOID GetMappedAddress() const { return m_lpData; }
    HANDLE GetFileHandle() const { return m_hFile; }
    HANDLE GetFileMappingHandle() const { return m_hMapping; }
    void Dump() const {}

    enum { MAPPING_NAME_SIZE = 520 };

protected:
    int MapHandle(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD offset);
    int CreateMappingName(const char *source, char *destination, int size, int make);

private:
    HANDLE m_hFile;
    HANDLE m_hMapping;
    int m_bReadOnly;
    int m_bAppendNull;
    LPVOID m_lpData;
    char m_szMappingName[MAPPING_NAME_SIZE];
    int m_bOpen;
    DWORD m_dwLength;
};

// Block 0 of the shared memory. Every field is an unsigned 32-bit little-endian word;
// XQUEUE_NONE marks no block.
struct XQUEUE_VARIABLE_BLOCK
{
    DWORD dwBlockSize;
    DWORD dwDataSize;
    DWORD dwTotalBlocks;
    DWORD dwDataBlocks;
    DWORD dwFreeCount;
    DWORD dwUsedCount;
    DWORD dwClientCount;
    DWORD dwServerCount;
    DWORD dwServerThreadId;
    DWORD dwReserved;
    DWORD dwMessagesWritten;
    DWORD dwMessagesRead;
    DWORD dwLargestMessage;
    DWORD dwNextMessageId;
    DWORD nFreeHead;
    DWORD nFreeTail;
    DWORD nUsedHead;
    DWORD nUsedTail;
};

// Data block i lies at (i + 1) x block size from the start of the mapping.
struct XQUEUE_DATA_BLOCK
{
    DWORD nIndex;
    DWORD nPrevious;
    DWORD nNext;
    DWORD dwThreadId;
    DWORD dwSize; // payload bytes; XQUEUE_CONTINUED when the message goes on in the next block
    DWORD dwMessageId;
    BYTE data[1];
};

const DWORD XQUEUE_NONE = 0xFFFFFFFFu;
const DWORD XQUEUE_CONTINUED = 0x80000000u;
const DWORD XQUEUE_BLOCK_HEADER_SIZE = 24;

// Result codes.
enum
{
    XQUEUE_ERROR_SUCCESS = 0,
    XQUEUE_ERROR_NOT_OPEN = 1,
    XQUEUE_ERROR_INTERNAL = 3,
    XQUEUE_ERROR_NO_FREE = 4,
    XQUEUE_ERROR_NO_DATA = 5,
    XQUEUE_ERROR_BUFFER = 6,
    XQUEUE_ERROR_TIMEOUT = 7,
    XQUEUE_ERROR_PARAMETER = 8,
    XQUEUE_ERROR_OPEN = 9,
    XQUEUE_ERROR_CREATE = 10,
    XQUEUE_ERROR_NO_SERVER = 11
};

class CXQueue
{
public:
    CXQueue();
    virtual ~CXQueue();
    CXQueue(const CXQueue &) = delete;
    CXQueue &operator=(const CXQueue &) = delete;

    // Server side.
    long Create(const char *name, DWORD dataBlocks = 1024, DWORD blockSize = 1024);
    long Read(LPVOID buffer, LPDWORD size, LPDWORD messageId, LPDWORD threadId = nullptr,
              DWORD timeoutMs = INFINITE);
    long WaitForQueueWrite(DWORD timeoutMs);

    // Client side. A client trusts nothing in the memory: the header is checked when the
    // queue is opened and every block index before the block is used.
    long Open(const char *name);
    // Waits at most the time-out for the writing turn, for room and for the write mutex.
    long Write(LPCVOID data, DWORD length, DWORD timeoutMs);
    long Write(const char *text, DWORD timeoutMs);

    long Close();
    int IsOpen() const { return m_MMF.IsOpen(); }
    XQUEUE_VARIABLE_BLOCK *GetVariableBlock() const { return m_pVariableBlock; }
    unsigned GetBlockSize() const { return IsOpen() ? m_nBlockSize : 0; }
    unsigned GetQueueSize() const { return IsOpen() ? m_nQueueSize : 0; }
    void Dump() {}

private:
    long Lock(DWORD timeoutMs);
    void Unlock();
    long WaitForQueueIdle(DWORD timeoutMs);
    void SetQueueAvailable();
    DWORD CalculateNoBlocks(DWORD length) const;
    XQUEUE_DATA_BLOCK *GetBlock(DWORD index) const;
    XQUEUE_DATA_BLOCK *GetFreeBlock();
    XQUEUE_DATA_BLOCK *GetUsedBlock();
    void Add(DWORD *head, DWORD *tail, DWORD *count, XQUEUE_DATA_BLOCK *block);
    void AddFree(XQUEUE_DATA_BLOCK *block);
    void AddUsed(XQUEUE_DATA_BLOCK *block);
    long GetEntrySize(DWORD *size, DWORD *blocks) const;
    void ReleaseEntry(DWORD blocks);
    long WriteToMMF(const BYTE *data, DWORD length);
    long ReadMMF(BYTE *buffer, LPDWORD size);
    long CreateSyncObjects();
    long OpenSyncObjects();
    bool HeaderIsSound();
    bool FreeListHolds(DWORD blocks) const;

    CXMemMapFile m_MMF;
    HANDLE m_hWriteMutex;
    HANDLE m_hClientWriteEvent;
    HANDLE m_hServerNotifyEvent;
    int m_bClient;
    char m_szQueueName[CXMemMapFile::MAPPING_NAME_SIZE];
    BYTE *m_pData;
    XQUEUE_VARIABLE_BLOCK *m_pVariableBlock;
    BYTE *m_pDataBlocks;
    DWORD m_nQueueSize;
    DWORD m_nTotalBlocks;
    DWORD m_nBlockSize;
    DWORD m_nDataSize;
};
