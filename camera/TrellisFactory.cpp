// The library's instance tables, its factory and its load and unload hook. Every camera object is
// made here by discovery and stays in the tables until the library unloads (or, for the newer
// camera, until Pro discovery replaces an instance that lost its camera).
#include "camera/CameraModelAdapter.h"
#include "camera/Trellis.h"
#include "camera/TrellisLibrary.h"

#include "core/DebugOutput.h"
#include "platform/ladybug/ladybug.h"
#include "platform/win32/Process.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr int kEntries = 4;

struct Tables
{
    CTrellis *entry[3][kEntries] = {};
    bool hotlinkDiscovered = false;
};

// One lock over the tables: discovery and the factory may be called from any thread.
std::recursive_mutex &TableLock()
{
    static std::recursive_mutex lock;
    return lock;
}

Tables &TheTables()
{
    static Tables tables;
    return tables;
}

// How many devices answer to the name, counting from 0 until one does not open; HOTLink cards
// are probed shared and logged.
int CountDevices(bool hotlink)
{
    int n = 0;
    for (; n < kEntries; ++n) {
        char name[64];
        if (hotlink)
            std::snprintf(name, sizeof name, "\\\\.\\Hotlink%d", n);
        else
            std::snprintf(name, sizeof name, "\\\\.\\QeltaFire%d", n);
        if (hotlink)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: about to open hotlink driver file '%s'\n", name);
        bool const opened = trellis_detail::ProbeDevice(name, hotlink);
        if (hotlink && opened)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: success opening hotlink driver file '%s'\n", name);
        if (hotlink && !opened)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: failed opening hotlink driver file '%s'\n", name);
        if (!opened)
            break;
    }
    return n;
}

void Destroy(CTrellis *&instance)
{
    delete instance;
    instance = nullptr;
}

// Open, reset, close: the check every older camera passes before it is kept. The first failing
// step's number (1 to 3), 0 when all passed.
int CheckDevice(CTrellis &camera, int card, bool hotlink)
{
    if (camera.DeviceOpen(0) != 0) {
        if (hotlink)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: DeviceOpen() failed for hotlink %d\n", card);
        return 1;
    }
    if (hotlink)
        displayDebugString("DllMain()--DLL_PROCESS_ATTACH: DeviceOpen() for hotlink %d successful\n", card);
    if (camera.DeviceReset() != 0) {
        if (hotlink)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: DeviceReset() failed for hotlink %d\n", card);
        camera.DeviceClose();  // left closed, as every kept instance is
        return 2;
    }
    if (hotlink)
        displayDebugString("DllMain()--DLL_PROCESS_ATTACH: DeviceReset() for hotlink %d successful\n", card);
    if (camera.DeviceClose() != 0) {
        if (hotlink)
            displayDebugString("DllMain()--DLL_PROCESS_ATTACH: DeviceClose() failed for hotlink %d\n", card);
        return 3;
    }
    return 0;
}

void DiscoverPro(Tables &t)
{
    CTrellis **pro = t.entry[FIREWIREPRO];
    // An instance that still reports its camera stays: a capture object may hold it.
    bool const keepFirst = pro[0] && pro[0]->IsCameraPresent();
    for (int i = keepFirst ? 1 : 0; i < kEntries; ++i)
        Destroy(pro[i]);
    if (!keepFirst)
        pro[0] = new CCameraModelAdapter(0);
    if (!pro[0]->IsCameraPresent())
        return;
    int count = 1;
    for (int i = 1; i < kEntries; ++i) {
        CTrellis *adapter = new CCameraModelAdapter(i);
        if (adapter->IsCameraPresent())
            pro[count++] = adapter;
        else
            delete adapter;
        if (!pro[0]->IsCameraPresent())
            break;
    }
}

// Runs to its end once per load; a card that fails its check ends it early, and the next call
// tries again.
void DiscoverHotlink(Tables &t)
{
    if (t.hotlinkDiscovered)
        return;
    CTrellis **hotlink = t.entry[HOTLINK];
    int const cards = CountDevices(true);
    for (int i = 0; i < cards; ++i) {
        displayDebugString("DllMain()--DLL_PROCESS_ATTACH: constructing CHotlink for card %d\n", i);
        if (hotlink[i] == nullptr)
            hotlink[i] = trellis_detail::NewHotlink(i);
        if (hotlink[i] == nullptr)
            return;
        displayDebugString("DllMain()--DLL_PROCESS_ATTACH: hotlink %d constructed\n", i);
        if (CheckDevice(*hotlink[i], i, true) != 0)
            return;
        displayDebugString("DllMain()--DLL_PROCESS_ATTACH: Hotlink %d sucessfully wrapped in CHotlink instance\n", i);
    }
    for (int i = cards; i < kEntries; ++i)
        Destroy(hotlink[i]);
    DiscoverPro(t);
    t.hotlinkDiscovered = true;
}

void DiscoverLite(Tables &t)
{
    CTrellis **lite = t.entry[FIREWIRELITE];
    int const count = CountDevices(false);
    int stopped = count;
    for (int i = 0; i < count; ++i) {
        // A camera found again keeps its instance (a capture object may hold it).
        if (lite[i] == nullptr)
            lite[i] = trellis_detail::NewFireWire(i);
        if (lite[i] == nullptr || CheckDevice(*lite[i], i, false) != 0) {
            Destroy(lite[i]);
            stopped = i;
            break;
        }
    }
    for (int i = stopped; i < kEntries; ++i)
        Destroy(lite[i]);
}

CTrellis *Entry(Tables &t, CAMERATYPE type, int index)
{
    if (index == 32767)
        index = 0;
    return index >= 0 && index < kEntries ? t.entry[type][index] : nullptr;
}

// Threads of the vendor's library started inside one of our calls into it run at time-critical
// priority; a refused raise changes nothing.
void LadybugThreadStarted()
{
    displayDebugString("DllMain() DLL_THREAD_ATTACH\n");
    if (LadybugCallInProgress.load() > 0) {
        displayDebugString("DllMain(): DLL_THREAD_ATTACH: ladybug thread attaching\n");
        HANDLE const self = GetCurrentThread();
        if (GetThreadPriority(self) != THREAD_PRIORITY_ERROR_RETURN) {
            if (SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL))
                displayDebugString("DllMain(): Ladybug thread priority successfully boosted to "
                                   "THREAD_PRIORITY_TIME_CRITICAL\n");
            else
                displayDebugString("DllMain(): Failure boosting ladybug thread priority to "
                                   "THREAD_PRIORITY_TIME_CRITICAL\n");
        }
    }
    displayDebugString("DllMain() returning\n");
}

// The load and unload hook: loading only registers the thread hook (discovery waits for the
// factory); unloading destroys every instance, whose destructors stop and join their threads.
struct LibraryHook
{
    LibraryHook()
    {
        displayDebugString("DllMain() called\n");
        displayDebugString("DllMain() DLL_PROCESS_ATTACH\n");
        ladybugSetThreadStartHook(&LadybugThreadStarted);
        displayDebugString("DllMain() DLL_PROCESS_ATTACH breaking from switch\n");
        displayDebugString("DllMain() returning\n");
    }
    ~LibraryHook()
    {
        ladybugSetThreadStartHook(nullptr);
        TrellisLibraryDetach();
    }
};
LibraryHook const g_libraryHook;

}  // namespace

CTrellis *CTrellis::NewTrellis(CAMERATYPE type, int index)
{
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    Tables &t = TheTables();
    DiscoverHotlink(t);
    switch (type) {
    case HOTLINK:
        displayDebugString("CCTrellis::NewTrellis,  type == HOTLINK, i=%d\n", index);
        return Entry(t, type, index == -32767 ? 0 : index);
    case FIREWIRELITE:
        displayDebugString("CCTrellis::NewTrellis, type == FIREWIRELITE, i=%d\n", index);
        break;
    case FIREWIREPRO:
        displayDebugString("CCTrellis::NewTrellis, type == FIREWIREPRO, i=%d\n", index);
        break;
    default:
        return nullptr;
    }
    if (index == 32766 || index < 0) {
        if (type == FIREWIRELITE) {
            displayDebugString("CTrellis::NewTrellis(): calling FindAllLiteFirewireDevices()\n");
            DiscoverLite(t);
        } else {
            DiscoverPro(t);
        }
        // -k is k (the minimum int has no opposite: no entry)
        index = index == 32766 ? 0 : index == -2147483647 - 1 ? -1 : -index;
    }
    return Entry(t, type, index);
}

std::int32_t CTrellis::GetNumHotlinkDevices(unsigned short *index)
{
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    unsigned short first = kEntries;
    for (int i = kEntries - 1; i >= 0; --i)
        if (TheTables().entry[HOTLINK][i])
            first = static_cast<unsigned short>(i);
    if (index)
        *index = first;
    return 0;
}

void TrellisLibraryDetach()
{
    displayDebugString("DllMain() called\n");
    displayDebugString("DllMain() DLL_PROCESS_DETACH\n");
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    Tables &t = TheTables();
    for (int i = 0; i < kEntries; ++i)
        for (int type = 0; type < 3; ++type)
            Destroy(t.entry[type][i]);
    t.hotlinkDiscovered = false;
    displayDebugString("DllMain() returning\n");
}
