/*
 * Ties the registered strings and menus to the command maps: an entry reaches its handler only
 * through a shared id.
 */
#pragma once
// The viewer's resource and command ids.
#include "platform/win32/Types.h"

namespace quillon {

enum : UINT {
    IDR_MAINFRAME = 128,
    IDP_OLE_INIT_FAILED = 101,
    ID_FILE_OPEN = 57601,
    ID_FILE_OPEN_BROADCAST = 32771,
    ID_FILE_CLOSE_SOURCE = 32780,
    ID_APP_EXIT = 57665,
    ID_APP_ABOUT = 57664,
    ID_VIEW_CONTROLBAR = 32775,
    ID_VIEW_STATUSBAR = 32774,
    ID_VIEW_AUTOACTIVATE = 32781,
    ID_VIEW_INTERACTIVITY = 32782,
    ID_VIEW_GUIDEDTOUR = 32783,
    // First of ten consecutive ids, so the nine after it must stay free.
    ID_FILE_MRU_FILE1 = 0xE110,
    kControlId = 123456,
};

}  // namespace quillon
