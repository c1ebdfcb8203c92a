// The simulated FireWire cameras and HOTLink cards behind CamDrv.h.
#include "platform/camdrv/CamDrv.h"
#include "platform/camdrv/CamDrvSim.h"

#include "core/DebugOutput.h"
#include "lens/CurvoSensor.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace CamDrvSim;
typedef std::vector<std::uint8_t> Bytes;

constexpr DWORD kSharingViolation = 32;
constexpr int kMaxDevices = 4;
// The tag fills the upper 24 bits of a window token, so WindowDevice can refuse a number that was
// not handed out as a window.
constexpr std::uint32_t kWindowTag = 0x48000000u;
// Registers per window, in 32-bit words. Window 1 has none, so WindowDevice refuses each offset in
// it. No count may exceed 0x40, the second dimension of Device::window.
constexpr std::uint32_t kWindowWords[4] = {0x40, 0, 16, 16};
constexpr std::uint32_t kBridgeControl = 0x3C;

// Packs card and window into one nibble each: card 2, window 3 gives 0x48000023. WindowDevice
// takes it apart again.
std::uint32_t WindowToken(int card, int window) { return kWindowTag | std::uint32_t(card) << 4 | std::uint32_t(window); }

// XORs the text into the start value, then keeps the low four bits and sets bit 7. For "<c9,3"
// with start 0x01 ^ 'c' = 0x62 the XOR is 0x1B and the result 0x8B. Results lie in 0x80 to 0x8F,
// so a check byte cannot be taken for the closing 0x03.
std::uint8_t CheckByte(std::uint8_t start, std::uint8_t const *text, std::size_t n)
{
    std::uint8_t x = start;
    for (std::size_t i = 0; i < n; ++i)
        x ^= text[i];
    return static_cast<std::uint8_t>((x & 0x0F) | 0x80);
}

// The high word is widened before the shift; shifting it as 32 bits would lose it.
std::uint64_t AddressOf(std::uint32_t const *words) { return words[0] | std::uint64_t(words[1]) << 32; }

struct Globals;

// One camera or card, with the state of both kinds side by side. The const members need no lock;
// lock guards the state that requests and the worker change. It may be held while G().lock is
// taken, as Fill, Count and Take do, so code that holds G().lock must not take a device's lock, or
// two threads could block each other.
struct Device
{
    Device(bool isHotlink, int n, std::shared_ptr<Bytes const> bytes, double rate, bool transferEvent);
    ~Device();

    bool const hotlink;
    int const index;
    std::shared_ptr<Bytes const> const stream;
    double const byteRate;

    std::mutex lock;
    // Set by Install when the device is replaced. Open handles still keep the object alive, but
    // CamDrvIoControl then refuses it and a wait in progress ends as cancelled.
    bool retired = false;
    int opens = 0;
    bool exclusive = false;
    // Position in the stream of the next byte to send. It carries on from one buffer to the next,
    // so consecutive buffers hold consecutive bytes.
    std::size_t streamAt = 0;
    std::vector<RegisterWrite> writes;

    // FireWire
    std::map<std::uint32_t, std::uint32_t> registers;
    // Address and length of the caller's buffers, oldest first. The memory is not owned: it must
    // stay valid until the buffer is filled or a stop, abort or close drops it.
    std::deque<std::pair<std::uint8_t *, std::uint32_t>> queue;
    // A count instead of a flag: each wait notes it at its start and compares later, so one cancel
    // ends all waits in progress and none that start afterwards.
    std::uint32_t cancels = 0;
    HANDLE wake = nullptr;  // manual reset: set on a queue, stop, abort or close
    std::deque<WaitAnswer> scriptedWaits;

    // HOTLink
    std::uint32_t window[4][0x40] = {};
    // Points either at the caller's locked memory or at driverBuffer; null until one of them is
    // chosen and again after a close.
    std::uint8_t *dmaBuffer = nullptr;
    // The buffer's size at first, then the length of the started transfer. A later start may
    // therefore ask for no more than the last one did, until a buffer is set again.
    std::uint32_t dmaLength = 0;
    std::unique_ptr<std::uint8_t[]> driverBuffer;
    // Bytes of the last completed transfer; a reset puts it back to 0, while a lost transfer
    // leaves it as it was.
    std::uint32_t received = 0;
    bool overflow = false;  // until the count is read
    std::uint32_t generation = 0;  // a reset or close forgets the transfer under way
    bool transferPending = false;
    HANDLE transferEvent = nullptr;
    int uart = 0;
    Bytes uartIn[2];
    Bytes frame;  // of UART 1, being received
    std::deque<std::uint8_t> replies;
    std::deque<std::uint8_t> scriptedReplies;
    // Stays set once a script was given, so an exhausted script reads as silence and does not fall
    // back to replies.
    bool scripted = false;
    // Indexed by register number 1 to 12; entry 0 is not used.
    std::uint8_t gain[13] = {};
    std::condition_variable work;
    bool quit = false;
    std::thread worker;

    void Fill(std::uint8_t *to, std::uint32_t n);
    void Cancel();
    void TakeUartByte(std::uint8_t b);
    void Transfers();
};

// The state all devices share, guarded by its own lock. fireWire and hotlink list the devices that
// can be opened now, while handles also keeps replaced devices alive until their handles are
// closed. Take, Count, Lookup and DeviceAt lock it themselves, and the mutex is not recursive, so
// none of them may be called with it held.
struct Globals
{
    std::mutex lock;
    // Also set by Install, so a Configure or Remove before the first open keeps the environment
    // from being read at all.
    bool environmentRead = false;
    Settings settings;
    FaultPlan faults;
    Counters counters;
    std::shared_ptr<Bytes const> stream;
    std::vector<std::shared_ptr<Device>> fireWire, hotlink;
    std::map<std::uintptr_t, std::shared_ptr<Device>> handles;
    std::uintptr_t nextHandle = 0x5100;
};

Globals &G()
{
    static Globals g;
    return g;
}

// Takes one of a fault's count.
bool Take(unsigned FaultPlan::*fault)
{
    // The test and the decrement share one lock, so two threads cannot both take the last of a
    // count.
    std::lock_guard<std::mutex> hold(G().lock);
    if (G().faults.*fault == 0)
        return false;
    --(G().faults.*fault);
    return true;
}

void Count(unsigned Counters::*counter)
{
    std::lock_guard<std::mutex> hold(G().lock);
    ++(G().counters.*counter);
}

Device::Device(bool isHotlink, int n, std::shared_ptr<Bytes const> bytes, double rate, bool makeEvent)
    : hotlink(isHotlink), index(n), stream(std::move(bytes)), byteRate(rate)
{
    // Cards get this event as well, because CamDrvClose and Install call Cancel on either kind of
    // device.
    wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (hotlink) {
        window[0][kBridgeControl / 4] = 0;
        if (makeEvent) {
            char name[32];
            std::snprintf(name, sizeof name, "Event_Hotlink%d", n);
            transferEvent = CreateEventA(nullptr, FALSE, FALSE, name);
        }
        // Started last, when the events and all members exist, since the thread uses them through
        // this.
        worker = std::thread([this] { Transfers(); });
    }
}

Device::~Device()
{
    {
        // quit is set under the lock so that the worker cannot test it, find it false and then
        // miss the notification before it sleeps.
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    work.notify_all();
    // The worker must be gone before the events it signals are closed. It looks at quit only after
    // its pacing sleep, so the join can last as long as that sleep.
    if (worker.joinable())
        worker.join();
    if (transferEvent)
        CloseHandle(transferEvent);
    if (wake)
        CloseHandle(wake);
}

// The next n bytes of the stream (over its end to its start again); with lock held.
void Device::Fill(std::uint8_t *to, std::uint32_t n)
{
    Bytes const &s = *stream;
    // Copies in pieces that end at the stream's end. With 10 bytes of stream, streamAt 8 and n 5,
    // it copies 2 bytes, wraps, copies 3 and leaves streamAt at 3. The stream must not be empty:
    // each piece would be 0 bytes and the loop would not end.
    for (std::uint32_t done = 0; done < n;) {
        if (streamAt >= s.size())
            streamAt = 0;
        std::size_t const k = std::min<std::size_t>(n - done, s.size() - streamAt);
        std::memcpy(to + done, s.data() + streamAt, k);
        done += static_cast<std::uint32_t>(k);
        streamAt += k;
    }
    std::lock_guard<std::mutex> hold(G().lock);
    G().counters.bytesSent += n;
}

// Wakes a wait in progress, which answers cancelled; the queued buffers are given back. With
// lock held.
void Device::Cancel()
{
    queue.clear();
    ++cancels;
    SetEvent(wake);
}

// Time to send the bytes, rounded up and capped at ten minutes: 65536 bytes at 4,000,000 a second
// take 16.384 ms, so 17. A rate of 0 means no delay. The product is a double, so large lengths do
// not overflow.
DWORD PaceMilliseconds(double rate, std::uint32_t bytes)
{
    double const ms = rate > 0 ? std::ceil(bytes * 1000.0 / rate) : 0;
    return ms > 600000 ? 600000 : static_cast<DWORD>(ms);
}

// The HOTLink card's DMA engine: one started transfer at a time, filled at the byte rate.
void Device::Transfers()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return quit || transferPending; });
        if (quit)
            return;
        transferPending = false;
        // Noted before the lock is released, to tell afterwards whether a reset, a close or a
        // newer start has overtaken this transfer.
        std::uint32_t const mine = generation, n = dmaLength;
        hold.unlock();
        // One lost transfer uses up one count only: waitTimeouts is not touched when noData still
        // had one. A lost transfer writes nothing and signals no event.
        bool const lost = Take(&FaultPlan::noData) || Take(&FaultPlan::waitTimeouts);
        if (!lost)
            Sleep(PaceMilliseconds(byteRate, n));
        hold.lock();
        // Anything may have changed while the lock was free. When a newer start replaced this
        // transfer, transferPending is set again and the loop goes straight on to it; when quit is
        // set, the next pass returns.
        if (lost || quit || generation != mine || !dmaBuffer)
            continue;
        // Filled with the lock held, so once a close has had the lock no byte can still be written
        // into the caller's buffer.
        Fill(dmaBuffer, n);
        // Set before the event is signalled, so whoever wakes on it reads the count of this
        // transfer.
        received = n;
        if (Take(&FaultPlan::overflows))
            overflow = true;
        Count(&Counters::transfers);
        if (transferEvent)
            SetEvent(transferEvent);
    }
}

// Collects bytes into a frame and handles it when its last byte arrives. Bytes before a 0x02 are
// dropped. The replies are queued before CamDrvWrite returns, so a read right after the write
// finds them.
void Device::TakeUartByte(std::uint8_t b)
{
    if (frame.empty() && b != 0x02)
        return;
    frame.push_back(b);
    // The shortest frame is 0x02 0x01 'c' <check> 0x03, five bytes with empty text; a 0x03 that
    // comes earlier is kept as content and does not end the frame.
    if (b != 0x03 || frame.size() < 5)
        return;
    // Swapping leaves frame empty for the next one, whichever way this method returns.
    Bytes f;
    f.swap(frame);
    std::size_t const n = f.size() - 5;  // the text between 'c' and the check byte
    // The check byte covers the 0x01 and the 'c' as well as the text, but not the opening 0x02.
    if (f[1] != 0x01 || f[2] != 'c' || CheckByte(0x01 ^ 'c', &f[3], n) != f[3 + n]) {
        replies.push_back(0x15);
        return;
    }
    std::string const text(f.begin() + 3, f.begin() + 3 + std::ptrdiff_t(n));
    int reg = 0, value = 0;
    char tail = 0;
    // The extra %c catches anything after the number: "<c9,3" converts one item and is accepted,
    // "<c9,3x" converts two and is not.
    if (std::sscanf(text.c_str(), "<c9,%d%c", &reg, &tail) == 1 && reg >= 1 && reg <= 12) {
        std::uint8_t const v = gain[reg];
        // Same rule as CheckByte for a text of one byte: the start 0x62 has the low nibble 2. A
        // gain of 0x35 gives 0x87. The gain travels as a raw byte, not as digits.
        std::uint8_t check = static_cast<std::uint8_t>(((v ^ 0x02) & 0x0F) | 0x80);
        // Flipping the lowest bit keeps the byte within 0x80 to 0x8F but makes it wrong for this
        // gain.
        if (Take(&FaultPlan::badCheck))
            check ^= 0x01;
        for (std::uint8_t r : {std::uint8_t(0x02), std::uint8_t(0x01), std::uint8_t('c'), v, check, std::uint8_t(0x03)})
            replies.push_back(r);
        return;
    }
    // ">c9,3,200" sets register 3 to 200. Text that matches neither form, or has a register or
    // value out of range, changes nothing but is still acknowledged below, as its check byte was
    // right.
    if (std::sscanf(text.c_str(), ">c9,%d,%d%c", &reg, &value, &tail) == 2 && reg >= 1 && reg <= 12 && value >= 0 &&
        value <= 255)
        gain[reg] = static_cast<std::uint8_t>(value);
    replies.push_back(0x06);
}

// Returns a shared pointer, so the device outlives the request even if another thread closes the
// handle or installs new devices meanwhile.
std::shared_ptr<Device> Lookup(HANDLE h)
{
    std::lock_guard<std::mutex> hold(G().lock);
    auto it = G().handles.find(reinterpret_cast<std::uintptr_t>(h));
    return it == G().handles.end() ? nullptr : it->second;
}

std::string ReadFileText(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. strtoull
// would negate a value with a minus sign instead of failing, hence the test for one. An overflow
// yields the largest 64-bit value, which is above max and so refused.
unsigned ParseNumber(std::string const &value, std::string const &line, unsigned max = 0xFFFFFFFFu)
{
    char *end = nullptr;
    unsigned long long const v = std::strtoull(value.c_str(), &end, 0);
    if (value.empty() || value[0] == '-' || *end != '\0' || v > max)
        throw std::invalid_argument("bad number in \"" + line + "\"");
    return static_cast<unsigned>(v);
}

// Replaces all devices. The stream is made first and outside the locks: it is the slow step, and
// if it throws, the old devices stay as they were. Then the lists are emptied, the old devices
// retired and the new ones published; in between, an open finds no device.
void Install(Settings const &settings)
{
    std::shared_ptr<Bytes const> stream;
    if (settings.hotlinkCards > 0 || settings.fireWireCameras > 0) {
        if (!settings.stream.empty()) {
            stream = std::make_shared<Bytes const>(settings.stream);
        } else {
            std::string cal = settings.calibration;
            if (cal.empty())
                local::CurvoSensor::idealCubic(128, 2.5f)->outputCal(cal, 0);
            stream = std::make_shared<Bytes const>(MakeStream(cal, settings.frames, settings.quality));
        }
    }
    // These lists outlive both locked sections, so an old device is destroyed without G().lock
    // held. Its destructor joins the worker, which may itself be waiting for that lock in Take or
    // Count.
    std::vector<std::shared_ptr<Device>> oldFire, oldHot;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        G().settings = settings;
        // The bytes now live in the shared stream, so a second copy is not kept.
        G().settings.stream.clear();
        G().faults = settings.faults;
        G().counters = Counters();
        G().stream = stream;
        G().environmentRead = true;
        oldFire.swap(G().fireWire);
        oldHot.swap(G().hotlink);
    }
    for (auto const *old : {&oldFire, &oldHot})
        for (auto const &d : *old) {
            // G().lock is already released here, which keeps the order of device lock before
            // G().lock.
            std::lock_guard<std::mutex> hold(d->lock);
            d->retired = true;
            d->Cancel();
        }
    std::vector<std::shared_ptr<Device>> fire, hot;
    for (int i = 0; i < settings.fireWireCameras; ++i)
        fire.push_back(std::make_shared<Device>(false, i, stream, settings.byteRate, false));
    for (int i = 0; i < settings.hotlinkCards; ++i)
        hot.push_back(std::make_shared<Device>(true, i, stream, settings.byteRate, !settings.faults.noTransferEvent));
    std::lock_guard<std::mutex> hold(G().lock);
    G().fireWire = std::move(fire);
    G().hotlink = std::move(hot);
}

void ReadEnvironment()
{
    {
        std::lock_guard<std::mutex> hold(G().lock);
        if (G().environmentRead)
            return;
        // Set before the file is read, so a bad file is reported once and not tried again at each
        // open. The lock ends here because Install takes it itself.
        G().environmentRead = true;
    }
    char const *path = std::getenv("QELTA_CAMDRV_SIM");
    if (!path || !*path)
        return;
    try {
        std::string const p(path);
        std::size_t const slash = p.rfind('/');
        // Relative paths start at the settings file's folder: "sim/a.txt" gives "sim", a bare name
        // gives ".", and "/a.txt" gives an empty folder, to which ParseSettings adds the slash.
        Install(ParseSettings(ReadFileText(p), slash == std::string::npos ? "." : p.substr(0, slash)));
    } catch (std::exception const &e) {
        displayDebugString("camdrv: QELTA_CAMDRV_SIM: %s\n", e.what());
    }
}

std::shared_ptr<Device> DeviceAt(bool hotlink, int n)
{
    std::lock_guard<std::mutex> hold(G().lock);
    auto const &list = hotlink ? G().hotlink : G().fireWire;
    return n >= 0 && n < int(list.size()) ? list[std::size_t(n)] : nullptr;
}

// "\\.\QeltaFire<n>" or "\\.\Hotlink<n>", n 0 to 3 without sign or leading zero.
bool ParseName(char const *name, bool &hotlink, int &n)
{
    if (!name)
        return false;
    std::string const s(name);
    for (char const *prefix : {"\\\\.\\QeltaFire", "\\\\.\\Hotlink"}) {
        std::size_t const k = std::strlen(prefix);
        if (s.size() == k + 1 && s.compare(0, k, prefix) == 0 && s[k] >= '0' && s[k] <= '3') {
            // Both prefixes begin with the same four characters, so the fifth, 'Q' or 'H', tells
            // them apart.
            hotlink = prefix[4] == 'H';
            n = s[k] - '0';
            return true;
        }
    }
    return false;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Copies the first words of a request into out. A longer input is accepted; a null or short one
// returns false and leaves out untouched. The copy also spares the caller any alignment rule.
template <class T> bool In(LPCVOID in, DWORD inBytes, T *out, std::size_t words)
{
    if (!in || inBytes < words * sizeof(T))
        return false;
    std::memcpy(out, in, words * sizeof(T));
    return true;
}

BOOL Out(LPVOID out, DWORD outBytes, LPDWORD returned, std::uint32_t const *words, std::size_t n)
{
    if (returned)
        *returned = 0;
    if (!out || outBytes < n * 4)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, words, n * 4);
    if (returned)
        *returned = DWORD(n * 4);
    return TRUE;
}

// Answers one wait in this order: a scripted answer, a no-camera fault, then the queue. It sleeps
// with the lock free and tests the state again after each wake. The chosen buffer stays at the
// front of the queue while its sending time passes and is removed only when it is filled.
BOOL FireWireWait(Device &d, std::uint32_t timeout, LPVOID out, DWORD outBytes, LPDWORD returned)
{
    std::uint32_t answer[4] = {};
    // The four words are written even when the request fails, so the caller can read the status
    // that explains it. A failed wait reports ERROR_READ_FAULT whatever Out set before.
    auto const reply = [&](BOOL ok, std::uint32_t status, std::uint8_t *address, std::uint32_t length) {
        answer[0] = status;
        std::uint64_t const a = reinterpret_cast<std::uintptr_t>(address);
        answer[1] = std::uint32_t(a);
        answer[2] = std::uint32_t(a >> 32);
        answer[3] = length;
        BOOL const r = Out(out, outBytes, returned, answer, 4);
        return ok && r ? TRUE : Fail(ok ? ERROR_INSUFFICIENT_BUFFER : ERROR_READ_FAULT);
    };
    std::unique_lock<std::mutex> hold(d.lock);
    if (!d.scriptedWaits.empty()) {
        WaitAnswer const w = d.scriptedWaits.front();
        d.scriptedWaits.pop_front();
        return reply(w.ok, w.status, nullptr, w.length);
    }
    hold.unlock();
    if (Take(&FaultPlan::noData))
        return reply(FALSE, QELTAFIRE_STATUS_NO_CAMERA, nullptr, 0);
    // Such a wait ignores queued buffers and lasts until its deadline, or until it is cancelled if
    // it has none. The buffers stay queued for the next wait.
    bool const timesOut = Take(&FaultPlan::waitTimeouts);
    hold.lock();
    std::uint32_t const cancels = d.cancels;
    ULONGLONG const deadline = GetTickCount64() + timeout;
    std::pair<std::uint8_t *, std::uint32_t> buffer{nullptr, 0};
    for (;;) {
        if (d.cancels != cancels || d.retired) {
            Count(&Counters::cancelled);
            return reply(FALSE, QELTAFIRE_STATUS_CANCELLED, nullptr, 0);
        }
        if (!timesOut && !d.queue.empty()) {
            buffer = d.queue.front();
            break;
        }
        // Reset while the lock is held, after the state was tested. Queue and Cancel signal under
        // the same lock, so a change after this point leaves the event set and the wait below
        // returns at once.
        ResetEvent(d.wake);
        ULONGLONG const now = GetTickCount64();
        // A time-out of 0 polls: it answers at once, with a buffer if one is queued.
        if (timeout != INFINITE && now >= deadline) {
            Count(&Counters::timeouts);
            return reply(TRUE, QELTAFIRE_STATUS_TIMEOUT, nullptr, 0);
        }
        DWORD const left = timeout == INFINITE ? INFINITE : DWORD(deadline - now);
        hold.unlock();
        DWORD const r = WaitForSingleObject(d.wake, left);
        hold.lock();
        // The lock was free when the time ran out, so a buffer or a cancel may just have arrived;
        // in that case the loop goes round once more and handles it.
        if (r == WAIT_TIMEOUT && d.cancels == cancels && (timesOut || d.queue.empty())) {
            Count(&Counters::timeouts);
            return reply(TRUE, QELTAFIRE_STATUS_TIMEOUT, nullptr, 0);
        }
    }
    // The camera takes its time to send the buffer's bytes; a stop meanwhile cancels it.
    ResetEvent(d.wake);
    hold.unlock();
    // The event may end this pause early, and the lock is free meanwhile, so the buffer must be
    // checked again before it is used.
    WaitForSingleObject(d.wake, PaceMilliseconds(d.byteRate, buffer.second));
    hold.lock();
    // Another wait may have filled this buffer, or a cancel may have dropped it. Only a buffer
    // still at the front, with the same address and length, may be written.
    if (d.cancels != cancels || d.retired || d.queue.empty() || d.queue.front() != buffer) {
        Count(&Counters::cancelled);
        return reply(FALSE, QELTAFIRE_STATUS_CANCELLED, nullptr, 0);
    }
    d.queue.pop_front();
    d.Fill(buffer.first, buffer.second);
    Count(&Counters::filled);
    return reply(TRUE, 0, buffer.first, buffer.second);
}

BOOL FireWireRequest(Device &d, DWORD code, LPCVOID in, DWORD inBytes, LPVOID out, DWORD outBytes, LPDWORD returned)
{
    std::uint32_t w[3] = {};
    // Handled before the lock is taken, because FireWireWait locks the device itself and must
    // release it while it sleeps.
    if (code == IOCTL_QELTAFIRE_WAIT) {
        if (!In(in, inBytes, w, 1))
            return Fail(ERROR_INVALID_PARAMETER);
        return FireWireWait(d, w[0] == 0xFFFFFFFFu ? INFINITE : w[0], out, outBytes, returned);
    }
    if (code == IOCTL_QELTAFIRE_RESET && Take(&FaultPlan::resetFailures))
        return Fail(ERROR_WRITE_FAULT);
    std::lock_guard<std::mutex> hold(d.lock);
    switch (code) {
    // Both succeed without touching registers or queue.
    case IOCTL_QELTAFIRE_RESET:
    case IOCTL_QELTAFIRE_RELEASE:
        return TRUE;
    case IOCTL_QELTAFIRE_QUEUE: {
        if (!In(in, inBytes, w, 3) || AddressOf(w) == 0 || w[2] == 0)
            return Fail(ERROR_INVALID_PARAMETER);
        d.queue.emplace_back(reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(AddressOf(w))), w[2]);
        SetEvent(d.wake);
        Count(&Counters::queued);
        return TRUE;
    }
    case IOCTL_QELTAFIRE_READ: {
        if (!In(in, inBytes, w, 1))
            return Fail(ERROR_INVALID_PARAMETER);
        // A register never written is created here and reads as 0; this does not count as a write.
        std::uint32_t const v = d.registers[w[0]];
        return Out(out, outBytes, returned, &v, 1);
    }
    case IOCTL_QELTAFIRE_WRITE:
        if (!In(in, inBytes, w, 2))
            return Fail(ERROR_INVALID_PARAMETER);
        d.registers[w[0]] = w[1];
        d.writes.push_back({0, w[0], w[1]});
        return TRUE;
    case IOCTL_QELTAFIRE_STOP:
    case IOCTL_QELTAFIRE_ABORT:
        d.Cancel();
        return TRUE;
    default:
        return Fail(ERROR_NOT_SUPPORTED);
    }
}

BOOL HotlinkRequest(Device &d, DWORD code, LPCVOID in, DWORD inBytes, LPVOID out, DWORD outBytes, LPDWORD returned)
{
    // In fills at most the first three words, so w + 8 stays two zero words and serves as the
    // answer where a request has nothing to report.
    std::uint32_t w[10] = {};
    if (code == IOCTL_HOTLINK_RESET && Take(&FaultPlan::resetFailures))
        return Fail(ERROR_WRITE_FAULT);
    if (code == IOCTL_HOTLINK_FIND_BOARD && Take(&FaultPlan::boardFailures))
        return Fail(ERROR_FILE_NOT_FOUND);
    std::lock_guard<std::mutex> hold(d.lock);
    switch (code) {
    case IOCTL_HOTLINK_FIND_BOARD: {
        std::uint16_t ids[3] = {};
        if (!In(in, inBytes, ids, 3))
            return Fail(ERROR_INVALID_PARAMETER);
        if (ids[0] != HOTLINK_DEVICE_ID || ids[1] != HOTLINK_VENDOR_ID || ids[2] != d.index)
            return Fail(ERROR_FILE_NOT_FOUND);
        std::uint8_t board[40] = {};
        board[8] = 1;                                   // bus
        board[12] = static_cast<std::uint8_t>(8 + d.index);  // slot
        std::uint32_t const windows[4] = {WindowToken(d.index, 0), WindowToken(d.index, 1), WindowToken(d.index, 2),
                                          WindowToken(d.index, 3)};
        // The fourth window goes to byte 32, not 28; bytes 28 to 31 stay 0.
        std::memcpy(board + 16, &windows[0], 4);
        std::memcpy(board + 20, &windows[1], 4);
        std::memcpy(board + 24, &windows[2], 4);
        std::memcpy(board + 32, &windows[3], 4);
        if (returned)
            *returned = 0;
        if (!out || outBytes < 40)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, board, 40);
        if (returned)
            *returned = 40;
        return TRUE;
    }
    case IOCTL_HOTLINK_LOCK_BUFFER:
        if (!In(in, inBytes, w, 3) || AddressOf(w) == 0 || w[2] == 0)
            return Fail(ERROR_INVALID_PARAMETER);
        d.dmaBuffer = reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(AddressOf(w)));
        d.dmaLength = w[2];
        return Out(out, outBytes, returned, w + 8, 2);
    case IOCTL_HOTLINK_DRIVER_BUFFER: {
        // Allocated at the first request and kept as long as the device, so later requests get the
        // same address.
        if (!d.driverBuffer)
            d.driverBuffer.reset(new std::uint8_t[HOTLINK_DRIVER_BUFFER_BYTES]);
        d.dmaBuffer = d.driverBuffer.get();
        d.dmaLength = HOTLINK_DRIVER_BUFFER_BYTES;
        std::uint64_t const a = reinterpret_cast<std::uintptr_t>(d.dmaBuffer);
        std::uint32_t const answer[2] = {std::uint32_t(a), std::uint32_t(a >> 32)};
        return Out(out, outBytes, returned, answer, 2);
    }
    case IOCTL_HOTLINK_START_DMA:
        // A transfer never runs past the buffer it goes into.
        if (!In(in, inBytes, w, 1) || !d.dmaBuffer || w[0] == 0 || w[0] > d.dmaLength)
            return Fail(ERROR_INVALID_PARAMETER);
        d.dmaLength = w[0];
        d.transferPending = true;
        // Makes a transfer still under way stale, so it is dropped without filling the buffer or
        // signalling.
        ++d.generation;
        d.work.notify_all();
        return Out(out, outBytes, returned, w + 8, 2);
    case IOCTL_HOTLINK_RECEIVE_COUNT: {
        std::uint32_t const answer[2] = {d.received, d.overflow ? 1u : 0u};
        // Reading the count clears the flag, so an overflow is reported once; the count itself
        // stays.
        d.overflow = false;
        return Out(out, outBytes, returned, answer, 2);
    }
    case IOCTL_HOTLINK_RESET:
        // A transfer in its pacing sleep sees the new generation and writes nothing. The chosen
        // buffer is kept, so a start may follow directly.
        ++d.generation;
        d.transferPending = false;
        d.received = 0;
        return TRUE;
    case IOCTL_HOTLINK_SELECT_UART:
        if (!In(in, inBytes, w, 1) || w[0] > 1)
            return Fail(ERROR_INVALID_PARAMETER);
        d.uart = static_cast<int>(w[0]);
        return TRUE;
    default:
        return Fail(ERROR_NOT_SUPPORTED);
    }
}

}  // namespace

HANDLE CamDrvOpen(LPCSTR name, DWORD access, DWORD shareMode)
{
    (void)access;
    ReadEnvironment();
    bool hotlink = false;
    int n = 0;
    std::shared_ptr<Device> d = ParseName(name, hotlink, n) ? DeviceAt(hotlink, n) : nullptr;
    if (!d) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> hold(d->lock);
        // Sharing needs both sides: after an open with share mode 0 each further open fails, and
        // after a shared open one that asks for mode 0 fails.
        if (d->opens > 0 && (d->exclusive || shareMode == 0)) {
            SetLastError(kSharingViolation);
            return INVALID_HANDLE_VALUE;
        }
        ++d->opens;
        d->exclusive = shareMode == 0;
    }
    std::lock_guard<std::mutex> hold(G().lock);
    std::uintptr_t const h = G().nextHandle;
    // Numbers are not reused, so a closed handle cannot come to mean a device opened later.
    G().nextHandle += 4;
    G().handles[h] = d;
    return reinterpret_cast<HANDLE>(h);
}

BOOL CamDrvClose(HANDLE device)
{
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        auto it = G().handles.find(reinterpret_cast<std::uintptr_t>(device));
        if (it == G().handles.end())
            return Fail(ERROR_INVALID_HANDLE);
        d = it->second;
        // Removed first, so no new request can find the device through this handle while it is
        // being closed.
        G().handles.erase(it);
    }
    std::lock_guard<std::mutex> hold(d->lock);
    if (--d->opens == 0)
        d->exclusive = false;
    // This acts on the whole device: waits are cancelled and queued buffers dropped even when
    // other handles to it are still open.
    d->Cancel();
    if (d->hotlink) {
        // The card forgets the caller's buffers: nothing is written into them after the close.
        ++d->generation;
        d->transferPending = false;
        d->dmaBuffer = nullptr;
        d->dmaLength = 0;
    }
    return TRUE;
}

BOOL CamDrvIoControl(HANDLE device, DWORD code, LPCVOID in, DWORD inBytes, LPVOID out, DWORD outBytes,
                     LPDWORD returned)
{
    if (returned)
        *returned = 0;
    std::shared_ptr<Device> d = Lookup(device);
    if (!d)
        return Fail(ERROR_INVALID_HANDLE);
    {
        // The lock covers only this test, since the request functions take it themselves. A device
        // retired just afterwards is noticed again inside the wait.
        std::lock_guard<std::mutex> hold(d->lock);
        if (d->retired)
            return Fail(ERROR_INVALID_HANDLE);
    }
    return d->hotlink ? HotlinkRequest(*d, code, in, inBytes, out, outBytes, returned)
                      : FireWireRequest(*d, code, in, inBytes, out, outBytes, returned);
}

BOOL CamDrvRead(HANDLE device, LPVOID data, DWORD length, LPDWORD read)
{
    if (read)
        *read = 0;
    std::shared_ptr<Device> d = Lookup(device);
    if (!d || !d->hotlink)
        return Fail(ERROR_INVALID_HANDLE);
    if (!data && length)
        return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> hold(d->lock);
    std::deque<std::uint8_t> &from = d->scripted ? d->scriptedReplies : d->replies;
    // No data is a success with 0 bytes read, not an error. UART 2 has no replies, so its reads
    // always end here.
    if (from.empty() || d->uart != 0) {
        // A serial line's read waits a little for bytes that do not come.
        hold.unlock();
        Sleep(10);
        return TRUE;
    }
    DWORD const n = std::min<DWORD>(length, DWORD(from.size()));
    auto *to = static_cast<std::uint8_t *>(data);
    for (DWORD i = 0; i < n; ++i) {
        to[i] = from.front();
        from.pop_front();
    }
    if (read)
        *read = n;
    return TRUE;
}

BOOL CamDrvWrite(HANDLE device, LPCVOID data, DWORD length, LPDWORD written)
{
    if (written)
        *written = 0;
    std::shared_ptr<Device> d = Lookup(device);
    if (!d || !d->hotlink)
        return Fail(ERROR_INVALID_HANDLE);
    if (!data && length)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(d->lock);
    auto const *from = static_cast<std::uint8_t const *>(data);
    for (DWORD i = 0; i < length; ++i) {
        // Bytes are recorded for either UART, but only those of UART 1 are interpreted as frames.
        d->uartIn[d->uart].push_back(from[i]);
        if (d->uart == 0)
            d->TakeUartByte(from[i]);
    }
    if (written)
        *written = length;
    return TRUE;
}

namespace {

// Finds the card for a window token, or null for a foreign token, an offset not on a word, or one
// past the window's end. 0x48000023 means card 2, window 3. The token names a position and not a
// device object, so after a Configure it reaches the card now in that place, and it needs no open
// handle.
std::shared_ptr<Device> WindowDevice(std::uint32_t token, int &w, std::uint32_t offset)
{
    if ((token & 0xFFFFFF00u) != kWindowTag || (token & 0xF) > 3)
        return nullptr;
    w = int(token & 0xF);
    if (offset % 4 != 0 || offset / 4 >= kWindowWords[w])
        return nullptr;
    return DeviceAt(true, int(token >> 4 & 0xF));
}

}  // namespace

std::uint32_t CamDrvRead32(std::uint32_t token, std::uint32_t offset)
{
    int w = 0;
    std::shared_ptr<Device> d = WindowDevice(token, w, offset);
    if (!d)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> hold(d->lock);
    // The channel bit is added to the value read only; the stored register and the record of
    // writes keep what was written.
    std::uint32_t v = d->window[w][offset / 4];
    if (w == 0 && offset == kBridgeControl)
        v |= 1u << 5;  // the receiver's channel is up
    return v;
}

void CamDrvWrite32(std::uint32_t token, std::uint32_t offset, std::uint32_t value)
{
    int w = 0;
    std::shared_ptr<Device> d = WindowDevice(token, w, offset);
    if (!d)
        return;
    std::lock_guard<std::mutex> hold(d->lock);
    // A write is only stored and recorded: it starts no transfer and sends no UART byte.
    d->window[w][offset / 4] = value;
    d->writes.push_back({std::uint32_t(w), offset, value});
}

std::string CamDrvReplayFile()
{
    ReadEnvironment();
    std::lock_guard<std::mutex> hold(G().lock);
    return G().settings.replay;
}

namespace CamDrvSim {

// Reads the text line by line; a key given twice keeps its last value. Spaces around "=" are not
// removed, so "Frames = 4" is refused as an unknown key.
Settings ParseSettings(std::string const &text, std::string const &baseFolder)
{
    Settings s;
    std::istringstream in(text);
    std::string line;
    auto const path = [&](std::string const &v) { return !v.empty() && v[0] == '/' ? v : baseFolder + "/" + v; };
    while (std::getline(in, line)) {
        // A "#" cuts the line wherever it stands, so a value or path cannot contain one.
        std::size_t const hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        // The carriage return is trimmed too, so files with Windows line ends parse the same.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.pop_back();
        std::size_t const start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        std::size_t const eq = line.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("expected <key>=<value> in \"" + line + "\"");
        std::string const key = line.substr(0, eq), value = line.substr(eq + 1);
        FaultPlan &f = s.faults;
        if (key == "Hotlink")
            s.hotlinkCards = int(ParseNumber(value, line, kMaxDevices));
        else if (key == "FireWire")
            s.fireWireCameras = int(ParseNumber(value, line, kMaxDevices));
        else if (key == "ByteRate")
            s.byteRate = ParseNumber(value, line);
        else if (key == "Stream") {
            std::string const bytes = ReadFileText(path(value));
            // Install takes an empty stream to mean that none was given and would make one, so an
            // empty file is refused here.
            if (bytes.empty())
                throw std::invalid_argument("empty stream in \"" + line + "\"");
            s.stream.assign(bytes.begin(), bytes.end());
        } else if (key == "Calibration")
            s.calibration = ReadFileText(path(value));
        else if (key == "Frames") {
            s.frames = int(ParseNumber(value, line, 64));
            // ParseNumber checks only the upper bound, so 0 has to be refused separately.
            if (s.frames < 1)
                throw std::invalid_argument("bad number in \"" + line + "\"");
        } else if (key == "Quality") {
            s.quality = int(ParseNumber(value, line, 100));
            if (s.quality < 1)
                throw std::invalid_argument("bad number in \"" + line + "\"");
        } else if (key == "Replay")
            s.replay = path(value);
        else if (key == "NoData")
            f.noData = ParseNumber(value, line);
        else if (key == "WaitTimeouts")
            f.waitTimeouts = ParseNumber(value, line);
        else if (key == "BadCheck")
            f.badCheck = ParseNumber(value, line);
        else if (key == "NoTransferEvent")
            f.noTransferEvent = ParseNumber(value, line, 1) != 0;
        else if (key == "ResetFailures")
            f.resetFailures = ParseNumber(value, line);
        else if (key == "BoardFailures")
            f.boardFailures = ParseNumber(value, line);
        else if (key == "Overflows")
            f.overflows = ParseNumber(value, line);
        else
            throw std::invalid_argument("unknown key in \"" + line + "\"");
    }
    return s;
}

void Configure(Settings const &settings) { Install(settings); }

// Installs settings without devices, which retires the present ones and marks the environment as
// read.
void Remove() { Install(Settings()); }

void SetFaults(FaultPlan const &faults)
{
    std::lock_guard<std::mutex> hold(G().lock);
    // Replaces all remaining counts at once. noTransferEvent matters only when a card is made, so
    // changing it here does not affect existing cards.
    G().faults = faults;
}

std::vector<std::uint8_t> const &Stream()
{
    ReadEnvironment();
    static Bytes const none;
    std::lock_guard<std::mutex> hold(G().lock);
    // The reference is used after the lock is released; it holds only until the next Configure or
    // Remove replaces the stream. Without devices it refers to an empty list.
    return G().stream ? *G().stream : none;
}

std::vector<RegisterWrite> FireWireWrites(int camera)
{
    std::shared_ptr<Device> d = DeviceAt(false, camera);
    if (!d)
        return {};
    std::lock_guard<std::mutex> hold(d->lock);
    return d->writes;
}

std::vector<RegisterWrite> HotlinkWrites(int card)
{
    std::shared_ptr<Device> d = DeviceAt(true, card);
    if (!d)
        return {};
    std::lock_guard<std::mutex> hold(d->lock);
    return d->writes;
}

void ClearWrites()
{
    for (bool hot : {false, true})
        for (int i = 0; i < kMaxDevices; ++i)
            if (std::shared_ptr<Device> d = DeviceAt(hot, i)) {
                std::lock_guard<std::mutex> hold(d->lock);
                d->writes.clear();
                // The record of received UART bytes is cleared together with the register writes.
                d->uartIn[0].clear();
                d->uartIn[1].clear();
            }
}

bool PeekFireWire(int camera, std::uint32_t offset, std::uint32_t &value)
{
    std::shared_ptr<Device> d = DeviceAt(false, camera);
    if (!d)
        return false;
    std::lock_guard<std::mutex> hold(d->lock);
    value = d->registers[offset];
    return true;
}

void PokeFireWire(int camera, std::uint32_t offset, std::uint32_t value)
{
    if (std::shared_ptr<Device> d = DeviceAt(false, camera)) {
        std::lock_guard<std::mutex> hold(d->lock);
        // Unlike a write request, this leaves no entry in the record of writes, so tests can set
        // up registers unseen.
        d->registers[offset] = value;
    }
}

void SetHotlinkGain(int card, int reg, std::uint8_t value)
{
    std::shared_ptr<Device> d = DeviceAt(true, card);
    if (d && reg >= 1 && reg <= 12) {
        std::lock_guard<std::mutex> hold(d->lock);
        d->gain[reg] = value;
    }
}

std::uint8_t HotlinkGain(int card, int reg)
{
    std::shared_ptr<Device> d = DeviceAt(true, card);
    if (!d || reg < 1 || reg > 12)
        return 0;
    std::lock_guard<std::mutex> hold(d->lock);
    return d->gain[reg];
}

std::vector<std::uint8_t> UartReceived(int card, int uart)
{
    std::shared_ptr<Device> d = DeviceAt(true, card);
    if (!d || uart < 1 || uart > 2)
        return {};
    std::lock_guard<std::mutex> hold(d->lock);
    // Callers number the UARTs 1 and 2, while the device indexes them 0 and 1.
    return d->uartIn[uart - 1];
}

void ScriptUartReplies(int card, std::vector<std::uint8_t> const &bytes)
{
    if (std::shared_ptr<Device> d = DeviceAt(true, card)) {
        std::lock_guard<std::mutex> hold(d->lock);
        // From now on reads take only scripted bytes, even when bytes is empty. The simulation
        // goes on queuing its own replies, but they are not read.
        d->scripted = true;
        d->scriptedReplies.assign(bytes.begin(), bytes.end());
    }
}

void ScriptWaitAnswers(int camera, std::vector<WaitAnswer> const &answers)
{
    if (std::shared_ptr<Device> d = DeviceAt(false, camera)) {
        std::lock_guard<std::mutex> hold(d->lock);
        // Replaces any answers left over. Once they are used up, waits go back to the simulated
        // queue, unlike scripted UART replies.
        d->scriptedWaits.assign(answers.begin(), answers.end());
    }
}

Counters GetCounters()
{
    std::lock_guard<std::mutex> hold(G().lock);
    // Totals over all devices together, counted from the last Configure or Remove.
    return G().counters;
}

}  // namespace CamDrvSim
